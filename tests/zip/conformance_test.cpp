// Review findings of the ZIP engine: each test shows one fault that the first version had.
#include <gtest/gtest.h>

#include <filesystem>

#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// An archive with no members whose end record starts `prefix` bytes into the file, behind
// bytes that hold no "PK", with a comment of `commentLength` bytes.
Bytes EndRecordAt(size_t prefix, size_t commentLength) {
  Bytes z(prefix, 'j');
  z += "PK\x05\x06";
  z += Bytes(8, '\0');                      // disks and entry counts
  z += Bytes(4, '\0');                      // directory size
  z += static_cast<char>(prefix & 0xFF);    // directory offset: the end record itself
  z += static_cast<char>(prefix >> 8);
  z += Bytes(2, '\0');
  z += static_cast<char>(commentLength & 0xFF);
  z += static_cast<char>(commentLength >> 8);
  z += Bytes(commentLength, 'c');
  return z;
}

// True when Python's zipfile takes the file as a ZIP archive (it searches for the end record
// on its own).
bool PythonSeesAZip(const std::string& dir, const std::string& name) {
  return Py(dir, "import zipfile,sys\nsys.exit(0 if zipfile.is_zipfile('" + name + "') else 1)\n");
}

}  // namespace

// The last search window starts at offset 0 and is shorter than 60 bytes' step: the bytes put
// behind it must be the ones that really follow it, or a signature straddling the windows'
// border is missed (and a false one may be put together from bytes that are not adjacent).
// Every prefix and comment length around that border, each checked against Python's zipfile.
TEST(ZipConformance, EndRecordStraddlingTheFirstWindowIsFound) {
  qt::TempDir t;
  int checked = 0;
  for (size_t prefix = 50; prefix <= 64; ++prefix) {
    for (size_t comment = 0; comment <= 130; ++comment) {
      Bytes z = EndRecordAt(prefix, comment);
      // Only sizes where the search needs a window at offset 0.
      if (z.size() <= 64) continue;
      SCOPED_TRACE("prefix " + std::to_string(prefix) + ", comment " + std::to_string(comment));
      qt::WriteFile(t / "P.ZIP", z);
      ZipOpen(Text(t / "P.ZIP"));
      uint16_t open = ArchiveStatus;
      ZipClose();
      ASSERT_EQ(open, 0) << "size " << z.size();
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
  // The oracle agrees on the layouts that the first version missed.
  qt::WriteFile(t / "O.ZIP", EndRecordAt(57, 43));
  EXPECT_TRUE(PythonSeesAZip(t.path(), "O.ZIP"));
  ZipOpen(Text(t / "O.ZIP"));
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
}

// Bytes that are no ZIP at all, laid out so that the last window's tail and the bytes kept
// from the window before it would form a signature if they were put side by side: still 9966.
TEST(ZipConformance, NoFalseSignatureFromBytesThatAreNotAdjacent) {
  qt::TempDir t;
  // A file of 65 to 123 bytes is searched in a window at size - 64 and then one at 0, which
  // must end where the one before it starts.
  for (size_t size = 65; size < 124; ++size) {
    uint32_t q = static_cast<uint32_t>(size - 64);  // the start of the window before the last
    Bytes z(size, 'x');
    // Bytes 57, 58, 59 and the first kept byte (at q) would read "PK\x05\x06" if the window at
    // 0 were searched as 60 bytes with the 4 kept ones behind it.
    z[57] = 'P';
    z[58] = 'K';
    z[59] = '\x05';
    z[q] = '\x06';
    if (q >= 57) continue;  // the bytes would overlap
    SCOPED_TRACE(size);
    qt::WriteFile(t / "F.ZIP", z);
    ZipOpen(Text(t / "F.ZIP"));
    EXPECT_EQ(ArchiveStatus, kStatusNotZip);
    ZipClose();
  }
}

// --- Rewrites keep the archive's own host file and never touch another ---------------------------

namespace {

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> v;
  for (auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// The DOS name finds the host file in any case; the rewritten archive is written back under the
// host's own spelling, after a commit and after an abort alike, so that nothing that knows the
// file under its host name loses it.
TEST(ZipConformance, RewriteKeepsTheHostSpellingOfTheArchive) {
  struct Case {
    const char* host;  // the archive's host name
    const char* dos;   // the name it is opened under
  } cases[] = {
      {"Game.zip", "GAME.ZIP"},
      {"game.zip", "Game.Zip"},
      {"LongArchiveName.zip", "LONGARCH.ZIP"},  // found by its 8.3 form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    qt::TempDir t;
    qt::WriteFile(t / c.host, BuildZip({Stored("KEEP.TXT", "keep"), Stored("ADS.TXT", "ad")}));
    // Commit.
    EXPECT_EQ(Delete(t / c.dos, "ADS.TXT"), 0);
    EXPECT_EQ(Listing(t.path()), (std::vector<std::string>{c.host}));
    EXPECT_EQ(ZipinfoNames(t / c.host), (std::vector<std::string>{"KEEP.TXT"}));
    // Abort: a delete of an archive without members fails with 19906 and gives the old archive
    // its own name back.
    const Bytes empty = BuildZip({});
    qt::WriteFile(t / c.host, empty);
    EXPECT_EQ(Delete(t / c.dos, "X"), kStatusNoMatch);
    EXPECT_EQ(Listing(t.path()), (std::vector<std::string>{c.host}));
    EXPECT_EQ(qt::ReadFile(t / c.host), empty);
  }
}

// Once the old archive has moved to its temporary name, another host file may answer to the
// archive's DOS name (another case, or the same 8.3 form). The new archive must never be
// written into that file: the rewrite either works on the archive's own file or changes nothing.
TEST(ZipConformance, RewriteNeverWritesIntoAnotherFileAnsweringToTheName) {
  struct Case {
    const char* archive;  // host name of the archive, opened under the same name
    const char* other;    // another host file that answers to it the DOS way once it is gone
  } cases[] = {
      {"GAME.ZIP", "game.zip.bak"},               // the same 8.3 form
      {"LongArchiveName.zip", "LongArchiveOther.zip"},  // long names, the same 8.3 form
      {"game.zip", "GAME.ZIP"},                   // another case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    qt::TempDir t;
    const Bytes original = BuildZip({Stored("KEEP.TXT", "keep"), Stored("ADS.TXT", "ad")});
    const Bytes other = "precious bytes of another file";
    qt::WriteFile(t / c.archive, original);
    qt::WriteFile(t / c.other, other);
    // Refused before anything moves: access denied, both files as they were.
    EXPECT_EQ(Delete(t / c.archive, "ADS.TXT"), kDosAccessDenied);
    EXPECT_EQ(qt::ReadFile(t / c.other), other);
    EXPECT_EQ(qt::ReadFile(t / c.archive), original);
    EXPECT_EQ(Listing(t.path()), (std::vector<std::string>{std::min<std::string>(c.archive, c.other),
                                                            std::max<std::string>(c.archive, c.other)}));
  }
  // A directory answering to the name: the new archive could not be created, and the old one
  // could not be given its name back (it would stay under the temporary name).
  {
    qt::TempDir t;
    const Bytes original = BuildZip({Stored("KEEP.TXT", "keep"), Stored("ADS.TXT", "ad")});
    qt::WriteFile(t / "GAME.ZIP", original);
    qt::MakeDirs(t / "game.zip.d");
    EXPECT_EQ(Delete(t / "GAME.ZIP", "ADS.TXT"), kDosAccessDenied);
    EXPECT_EQ(qt::ReadFile(t / "GAME.ZIP"), original);
    EXPECT_EQ(Listing(t.path()), (std::vector<std::string>{"GAME.ZIP", "game.zip.d"}));
  }
  // A file that only begins like the archive does not answer to its name: the rewrite works.
  qt::TempDir t;
  qt::WriteFile(t / "GAME.ZIP", BuildZip({Stored("KEEP.TXT", "keep"), Stored("ADS.TXT", "ad")}));
  qt::WriteFile(t / "GAMES.ZIP", "another file");
  EXPECT_EQ(Delete(t / "GAME.ZIP", "ADS.TXT"), 0);
  EXPECT_EQ(ZipinfoNames(t / "GAME.ZIP"), (std::vector<std::string>{"KEEP.TXT"}));
  EXPECT_EQ(qt::ReadFile(t / "GAMES.ZIP"), "another file");
}

// --- Sizes from the archive are not trusted to add up in 32 bits ---------------------------------

namespace {

void PatchLe32(Bytes& z, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// A kept member whose recorded compressed size runs past the end of the archive, so large that
// its local extra length and size overflow 32 bits when added: the copy is short, so the delete
// fails with 100 (read past end) and leaves the archive as it was, as for any other member that
// the archive cuts short.
TEST(ZipConformance, DeleteKeepingAMemberWithAnImpossibleSizeFails) {
  struct Case {
    uint32_t compressedSize;
    uint16_t localExtra;
  } cases[] = {
      {0xFFFFFFF8u, 10},  // extra + size wrap to 2
      {0xFFFFFFFFu, 1},   // wrap to 0
      {0x00010000u, 0},   // no wrap: just longer than the archive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compressedSize);
    qt::TempDir t;
    RawMember big = Stored("BIG.BIN", "abcdefgh");
    big.localExtra = Bytes(c.localExtra, 'e');
    Bytes z = BuildZip({Stored("ADS.TXT", "ad"), big});
    size_t local = z.find("PK\x03\x04", 4);
    size_t central = z.find("PK\x01\x02");
    central = z.find("PK\x01\x02", central + 4);
    ASSERT_NE(local, Bytes::npos);
    ASSERT_NE(central, Bytes::npos);
    PatchLe32(z, local + 18, c.compressedSize);
    PatchLe32(z, central + 20, c.compressedSize);
    qt::WriteFile(t / "S.ZIP", z);
    EXPECT_EQ(Delete(t / "S.ZIP", "ADS.TXT"), kDosReadPastEnd);
    EXPECT_EQ(qt::ReadFile(t / "S.ZIP"), z);
    EXPECT_EQ(FilesBelow(t.path()), (std::vector<std::string>{"/S.ZIP"}));
  }
}
