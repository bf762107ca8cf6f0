// The ARJ engine against the arj program and the other peers: archives of arj's making read
// and extracted byte for byte as arj and 7zz give them (every method, paths, comments,
// self-extractors), garbled and multi-volume ones refused; archives of the engine's making
// tested clean by arj, 7zz and unar.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "arj/arj_test_util.h"

namespace arjtest {
namespace {

// Files whose packing exercises the codings: repeated text, bytes that do not pack, a run,
// text repeated 20,000 bytes apart (beyond lh5's window, inside ARJ's), and empty and tiny ones.
std::map<std::string, std::string> SourceFiles() {
  std::mt19937 rng(7);
  std::string text, random, far;
  const char* words[] = {"board ", "upload ", "sysop ", "modem\r\n", "file ", "caller "};
  while (text.size() < 90000) text += words[rng() % 6];
  for (int i = 0; i < 6000; ++i) random += static_cast<char>(rng());
  std::string block;
  for (int i = 0; i < 20000; ++i) block += static_cast<char>('a' + rng() % 26);
  far = block + block + block.substr(0, 7000);
  return {{"TEXT.TXT", text},          {"RAND.BIN", random},  {"RUN.DAT", std::string(70000, 'x')},
          {"SUB/FAR.TXT", far},        {"SMALL.TXT", "hi\r\n"}, {"EMPTY.TXT", ""},
          {"SUB/DEEPER/ONE.TXT", "one"}};
}

class ArjPeerTest : public ArjTest {
 protected:
  void MakeSources() {
    for (const auto& [name, bytes] : SourceFiles()) Put("src/" + name, bytes);
  }
  // arj's archive of the sources with these switches, copied in as ARC.ARJ.
  void ArjArchive(const std::string& switches) {
    MakeSources();
    ASSERT_EQ(ShellIn("src", "arj a -r -y " + switches + " ../ARC.ARJ '*'"), 0);
  }
  // Extracts every member one at a time into OUT and expects the bytes arj's x and 7zz's x give.
  void ExpectExtractsAsPeers(const std::string& archive) {
    ASSERT_EQ(ShellIn("byarj", "arj x -y " + ShellQuote(Host(archive))), 0);
    ASSERT_EQ(ShellIn("by7zz", "7zz x -y " + ShellQuote(Host(archive))), 0);
    const auto byArj = Tree("byarj");
    const auto by7zz = Tree("by7zz");
    ASSERT_EQ(byArj, by7zz);
    ReadArchive r(Dos(archive));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.Entries().size(), byArj.size());
    qt::MakeDirs(Host("OUT"));
    ASSERT_EQ(DosChangeDir(Dos("OUT")), 0);
    for (const ArjEntry* e : r.Entries()) {
      std::string name(e->name.view());
      std::replace(name.begin(), name.end(), '\\', '/');
      ASSERT_TRUE(byArj.count(name)) << name;
      ASSERT_EQ(ArjExtractEntry(r.arc, *e, ArjOutputPath(e->name)), 0) << name;
      const std::string base = name.substr(name.rfind('/') + 1);
      EXPECT_EQ(Get("OUT/" + base), byArj.at(name)) << name;
      EXPECT_EQ(e->crc, qt::Crc32(byArj.at(name))) << name;
      std::filesystem::remove(Host("OUT/" + base));
    }
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  }
};

// --- arj's archives ---------------------------------------------------------------------------

struct MethodCase {
  const char* switches;
  uint8_t method;  // of the text member
};
class ArjMethods : public ArjPeerTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ArjMethods, ExtractsEveryMemberAsArjAndSevenZip) {
  ArjArchive(GetParam().switches);
  ReadArchive r(Dos("ARC.ARJ"));
  ASSERT_EQ(r.status, 0);
  bool seen = false;
  for (const ArjEntry* e : r.Entries())
    if (std::string(e->name.view()) == "TEXT.TXT") {
      seen = true;
      EXPECT_EQ(e->method, GetParam().method);
      EXPECT_LT(e->packedSize, e->originalSize / (GetParam().method ? 2 : 1) + 1);
    }
  EXPECT_TRUE(seen);
  ExpectExtractsAsPeers("ARC.ARJ");
}

INSTANTIATE_TEST_SUITE_P(Methods, ArjMethods,
                         ::testing::Values(MethodCase{"-m0", 0}, MethodCase{"-m1", 1}, MethodCase{"-m2", 2},
                                           MethodCase{"-m3", 3}, MethodCase{"-m4", 4}));

TEST_F(ArjPeerTest, PathsTimesAndAttributesAsStored) {
  ArjArchive("-m1");
  ReadArchive r(Dos("ARC.ARJ"));
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> names;
  for (const ArjEntry* e : r.Entries()) {
    names.push_back(std::string(e->name.view()));
    // arj on this host stores a Unix mode and time: writable files, a DOS stamp of the file's
    // modification time.
    EXPECT_EQ(e->hostOs, 2);
    EXPECT_EQ(e->attr & kAttrReadOnly, 0);
    struct stat st {};
    std::string rel = names.back();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    ASSERT_EQ(stat(Host("src/" + rel).c_str(), &st), 0);
    EXPECT_EQ(e->stamp, DosStampOfUnixTime(st.st_mtime)) << rel;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "SUB\\DEEPER\\ONE.TXT"), names.end());
}

TEST_F(ArjPeerTest, ArchiveCommentRead) {
  MakeSources();
  Put("cmt.txt", "Uploaded to The Board\r\n");
  ASSERT_EQ(ShellIn("src", "arj a -y -z../cmt.txt ../ARC.ARJ SMALL.TXT"), 0);
  ArjEngine arc;
  ASSERT_EQ(ArjOpen(arc, Dos("ARC.ARJ")), 0);
  EXPECT_EQ(std::string(arc.comment.view()), "Uploaded to The Board\r\n");
  ArjClose(arc);
}

TEST_F(ArjPeerTest, GarbledMembersRefusedWithoutTouchingAnExistingFile) {
  MakeSources();
  ASSERT_EQ(ShellIn("src", "arj a -y -gsecret ../ARC.ARJ TEXT.TXT"), 0);
  ReadArchive r(Dos("ARC.ARJ"));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.Entries().size(), 1u);
  Put("TEXT.TXT", "mine");
  EXPECT_EQ(ArjExtractMembers(r.arc, r.dir), kStatusEncrypted);
  EXPECT_EQ(ArchiveStatus, kStatusEncrypted);
  EXPECT_EQ(Get("TEXT.TXT"), "mine");
}

TEST_F(ArjPeerTest, VolumesRefusedForExtractionAndRewrite) {
  std::mt19937 rng(3);
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(rng());
  Put("src/BIG.BIN", big);
  ASSERT_EQ(ShellIn("src", "arj a -y -v60K ../ARC.ARJ BIG.BIN"), 0);
  ASSERT_TRUE(Exists("ARC.A01"));
  for (const char* piece : {"ARC.ARJ", "ARC.A01"}) {
    const std::string before = Get(piece);
    ReadArchive r(Dos(piece));
    ASSERT_EQ(r.status, 0) << piece;
    EXPECT_EQ(ArjExtractMembers(r.arc, r.dir), kStatusMultiVolume) << piece;
    EXPECT_FALSE(Exists("BIG.BIN"));
    EXPECT_EQ(ArjDeleteMembers(r.arc, Text("BIG.BIN")), kStatusMultiVolume) << piece;
    EXPECT_EQ(Get(piece), before);
  }
}

TEST_F(ArjPeerTest, SelfExtractorReadExtractedAndRewrittenPlain) {
  MakeSources();
  ASSERT_EQ(ShellIn("src", "arj a -y -je ../GAME.EXE TEXT.TXT SMALL.TXT RAND.BIN"), 0);
  {
    ArjEngine arc;
    ASSERT_EQ(ArjOpen(arc, Dos("GAME.EXE")), 0);
    EXPECT_GT(arc.mainPos, 1000u);  // the program before the archive
    ArjClose(arc);
  }
  ExpectExtractsAsPeers("GAME.EXE");
  ReadArchive r(Dos("GAME.EXE"));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(ArjDeleteMembers(r.arc, Text("SMALL.TXT")), 0);
  ArjClose(r.arc);
  const std::string after = Get("GAME.EXE");
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.substr(0, 2), "\x60\xEA");
  std::filesystem::rename(Host("GAME.EXE"), Host("PLAIN.ARJ"));
  EXPECT_TRUE(PeersTestClean("PLAIN.ARJ"));
}

TEST_F(ArjPeerTest, HandMadeStubWithDecoysBeforeTheArchive) {
  MakeSources();
  ASSERT_EQ(ShellIn("src", "arj a -y -m1 ../IN.ARJ TEXT.TXT SMALL.TXT"), 0);
  // A program of random bytes holding header ids whose CRCs do not hold, one of them with a
  // plausible size and the main header's file type.
  std::mt19937 rng(11);
  std::string stub;
  for (int i = 0; i < 30000; ++i) stub += static_cast<char>(rng());
  stub.replace(100, 4, "\x60\xEA\x40\x00");
  std::string fake = "\x60\xEA\x28\x00";
  fake += std::string(1, 30) + std::string(5, '\0') + "\x02" + std::string(40, '\0');
  stub.replace(5000, fake.size(), fake);
  Put("STUB.EXE", stub + Get("IN.ARJ"));
  ArjEngine arc;
  ASSERT_EQ(ArjOpen(arc, Dos("STUB.EXE")), 0);
  EXPECT_EQ(arc.mainPos, stub.size());
  ArjClose(arc);
  ExpectExtractsAsPeers("STUB.EXE");
}

// --- The engine's archives --------------------------------------------------------------------

TEST_F(ArjPeerTest, AddedArchivesTestCleanAndExtractAsTheSources) {
  MakeSources();
  ASSERT_EQ(ArjCreateEmpty(Dos("NEW.ARJ")), 0);
  {
    ArjEngine arc;
    ASSERT_EQ(ArjOpen(arc, Dos("NEW.ARJ")), 0);
    ASSERT_EQ(DosChangeDir(Dos("src")), 0);
    ASSERT_EQ(ArjAddMembers(arc, Text("*.*")), 0);
    ASSERT_EQ(ArjAddMembers(arc, Text("SUB\\*.*")), 0);
    ASSERT_EQ(ArjAddMembers(arc, Text("SUB\\DEEPER\\*.*")), 0);
    ArjClose(arc);
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  }
  EXPECT_TRUE(PeersTestClean("NEW.ARJ"));
  ASSERT_EQ(ShellIn("byarj", "arj x -y " + ShellQuote(Host("NEW.ARJ"))), 0);
  ASSERT_EQ(ShellIn("byunar", "unar -q -f -D -o . " + ShellQuote(Host("NEW.ARJ"))), 0);
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : SourceFiles()) expected[name] = bytes;
  EXPECT_EQ(Tree("byarj"), expected);
  EXPECT_EQ(Tree("byunar"), expected);
  // Text packs (method 1), random bytes and empty files are stored.
  ReadArchive r(Dos("NEW.ARJ"));
  ASSERT_EQ(r.status, 0);
  std::map<std::string, int> methods;
  for (const ArjEntry* e : r.Entries()) methods[std::string(e->name.view())] = e->method;
  EXPECT_EQ(methods["TEXT.TXT"], 1);
  EXPECT_EQ(methods["SUB\\FAR.TXT"], 1);
  EXPECT_EQ(methods["RAND.BIN"], 0);
  EXPECT_EQ(methods["EMPTY.TXT"], 0);
}

struct DeleteCase {
  const char* spec;
  std::vector<std::string> deleted;
};
class ArjDeletes : public ArjPeerTest, public ::testing::WithParamInterface<DeleteCase> {};

// Every kept member's bytes (header, extended headers, data) come over unchanged, the main
// header with its comment too, and the peers test the result clean.
TEST_P(ArjDeletes, KeptMembersCopiedByteForByte) {
  MakeSources();
  Put("cmt.txt", "A comment\r\n");
  ASSERT_EQ(ShellIn("src", "arj a -r -y -m1 -z../cmt.txt ../ARC.ARJ '*'"), 0);
  const std::string before = Get("ARC.ARJ");
  std::map<std::string, std::string> spans;
  std::vector<std::string> order;
  uint32_t mainEnd = 0;
  {
    ReadArchive r(Dos("ARC.ARJ"));
    ASSERT_EQ(r.status, 0);
    mainEnd = r.arc.firstMember;
    for (const ArjEntry* e : r.Entries()) {
      order.push_back(std::string(e->name.view()));
      spans[order.back()] = before.substr(e->headerPos, e->dataPos + e->packedSize - e->headerPos);
    }
    ASSERT_EQ(order.size(), SourceFiles().size());
    ASSERT_EQ(ArjDeleteMembers(r.arc, Text(GetParam().spec)), 0);
  }
  const std::string after = Get("ARC.ARJ");
  std::string expected = before.substr(0, mainEnd);
  const auto& gone = GetParam().deleted;
  for (const std::string& k : order)
    if (std::find(gone.begin(), gone.end(), k) == gone.end()) expected += spans.at(k);
  expected += std::string("\x60\xEA\0\0", 4);
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected) << "the new archive is not the main header and the kept members' bytes";
  EXPECT_TRUE(PeersTestClean("ARC.ARJ", order.size() == gone.size()));
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

INSTANTIATE_TEST_SUITE_P(
    Deletes, ArjDeletes,
    ::testing::Values(
        DeleteCase{"RAND.BIN", {"RAND.BIN"}},
        // A specification without a directory matches in every directory.
        DeleteCase{"*.TXT", {"EMPTY.TXT", "SMALL.TXT", "TEXT.TXT", "SUB\\FAR.TXT", "SUB\\DEEPER\\ONE.TXT"}},
        DeleteCase{"SUB\\DEEPER\\*.*", {"SUB\\DEEPER\\ONE.TXT"}},
        DeleteCase{"SUB\\FAR.TXT", {"SUB\\FAR.TXT"}},
        DeleteCase{"*.*", {"EMPTY.TXT", "RAND.BIN", "RUN.DAT", "SMALL.TXT", "TEXT.TXT", "SUB\\FAR.TXT",
                           "SUB\\DEEPER\\ONE.TXT"}},
        DeleteCase{"NOSUCH.TXT", {}}));

TEST_F(ArjPeerTest, AddReplacesAMemberOfTheSameName) {
  MakeSources();
  ASSERT_EQ(ShellIn("src", "arj a -y ../ARC.ARJ TEXT.TXT SMALL.TXT"), 0);
  Put("SMALL.TXT", "replaced\r\n");
  {
    ArjEngine arc;
    ASSERT_EQ(ArjOpen(arc, Dos("ARC.ARJ")), 0);
    ASSERT_EQ(ArjAddMembers(arc, Text("SMALL.TXT")), 0);
    ArjClose(arc);
  }
  EXPECT_TRUE(PeersTestClean("ARC.ARJ"));
  ASSERT_EQ(ShellIn("byarj", "arj x -y " + ShellQuote(Host("ARC.ARJ"))), 0);
  const auto files = Tree("byarj");
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("SMALL.TXT"), "replaced\r\n");
  EXPECT_EQ(files.at("TEXT.TXT"), SourceFiles().at("TEXT.TXT"));
}

}  // namespace
}  // namespace arjtest
