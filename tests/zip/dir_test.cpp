// Opening and directory reading: the end-record search, entries, names, extras and comments.
#include <gtest/gtest.h>

#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// ZipOpen returns nothing; its result is in the global ArchiveStatus, which the next call
// overwrites, so it is checked right after each open. A missing file and a missing directory give
// different codes.
TEST(ZipOpen, Failures) {
  qt::TempDir t;
  ZipOpen(Text(t / "MISSING.ZIP"));
  EXPECT_EQ(ArchiveStatus, kDosFileNotFound);
  ZipOpen(Text(t / "NODIR/X.ZIP"));
  EXPECT_EQ(ArchiveStatus, kDosPathNotFound);
  qt::WriteFile(t / "TEXT.ZIP", TextData(5000, 1));
  ZipOpen(Text(t / "TEXT.ZIP"));
  EXPECT_EQ(ArchiveStatus, kStatusNotZip);
  // The refused file must be closed by ZipOpen itself, since no ZipClose follows a failed open
  // here.
  EXPECT_FALSE(ZipArchiveFile.IsOpen());
  qt::WriteFile(t / "EMPTY.ZIP", "");
  ZipOpen(Text(t / "EMPTY.ZIP"));
  EXPECT_EQ(ArchiveStatus, kStatusNotZip);
  // The end record only: opens, but no member matches.
  qt::WriteFile(t / "E.ZIP", BuildZip({}));
  // An end record with no comment is 22 bytes, so nothing stands in front of it.
  EXPECT_EQ(qt::ReadFile(t / "E.ZIP").size(), 22u);
  ReadResult r = ReadNames(t / "E.ZIP");
  EXPECT_EQ(r.openStatus, 0);
  EXPECT_EQ(r.readStatus, kStatusNoMatch);
}

TEST(ZipOpen, ClearsReadExtrasAndSetsLevel) {
  qt::TempDir t;
  qt::WriteFile(t / "A.ZIP", BuildZip({Stored("A", "x")}));
  // The options are global to the process, so they are put back at the end for the tests that
  // follow.
  uint16_t saved = ArchiveOptions;
  SetOptions(OptReadExtras | OptReadComments);
  ZipArchive.DeflateLevel = 9;
  // Opening drops OptReadExtras but leaves OptReadComments alone, so a caller that wants extra
  // fields must set the option after ZipOpen.
  ZipOpen(Text(t / "A.ZIP"));
  EXPECT_EQ(ArchiveStatus, 0);
  EXPECT_FALSE(TestOptions(OptReadExtras));
  EXPECT_TRUE(TestOptions(OptReadComments));
  EXPECT_EQ(ZipArchive.DeflateLevel, 5);
  ZipClose();
  ArchiveOptions = saved;
}

// Every archive comment length from 0 to 300 puts the end record's signature at every place
// relative to the 64-byte and 60-byte search windows, including straddling their borders.
TEST(ZipOpen, FindsTheEndRecordBehindAnyComment) {
  qt::TempDir t;
  for (int len = 0; len <= 300; ++len) {
    SCOPED_TRACE(len);
    // The filler holds no "PK", so the only end signature is the real one. It lies 22 + len bytes
    // from the end of the file, from 22 up to 322.
    Bytes comment(static_cast<size_t>(len), 'c');
    qt::WriteFile(t / "C.ZIP", BuildZip({Stored("ONE.TXT", "1"), Stored("TWO.TXT", "22")}, comment));
    ReadResult r = ReadNames(t / "C.ZIP");
    ASSERT_EQ(r.openStatus, 0);
    ASSERT_EQ(r.readStatus, 0);
    ASSERT_EQ(r.names, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
  }
}

// Matching ignores case, and a spec without a directory looks at the last part of the name only:
// "*.TXT" finds docs/Guide.TXT. A spec with a directory takes just that level, so "DOCS\\*.*"
// leaves out docs/sub/deep.c. "*.*" also takes README, which has no dot.
TEST(ZipReadDirectory, SpecsSelectMembers) {
  qt::TempDir t;
  qt::WriteFile(t / "S.ZIP", BuildZip({Stored("README", "r"), Stored("docs/Guide.TXT", "g"),
                                        Stored("docs/sub/deep.c", "d"), Stored("top.txt", "t")}));
  struct {
    const char* spec;
    std::vector<std::string> names;
    uint16_t status;
  } cases[] = {
      {"*.*", {"README", "docs/Guide.TXT", "docs/sub/deep.c", "top.txt"}, 0},
      {"*.TXT", {"docs/Guide.TXT", "top.txt"}, 0},
      {"DOCS\\*.*", {"docs/Guide.TXT"}, 0},  // stored slashes match as backslashes
      {"docs/sub/*.c", {"docs/sub/deep.c"}, 0},
      {"README.", {"README"}, 0},
      {"*.EXE", {}, kStatusNoMatch},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ZipOpen(Text(t / "S.ZIP"));
    ASSERT_EQ(ArchiveStatus, 0);
    Dir d;
    AddMaskSpec(c.spec, d.specs);
    ZipReadDirectory(d.d, d.specs);
    EXPECT_EQ(ArchiveStatus, c.status);
    std::vector<std::string> got;
    // The list holds the matching members only, in the order of the directory, and they come
    // already selected.
    for (ZipEntry* e = d.d.head; e; e = e->next) {
      got.push_back(e->name.str());
      EXPECT_TRUE(e->selected);
    }
    EXPECT_EQ(got, c.names);
    EXPECT_EQ(d.d.count, c.names.size());
  }
}

// A name longer than 79 characters is held cut; the rest is skipped, so the extra field and
// comment behind it and the next entry are still read from the right place.
TEST(ZipReadDirectory, LongNamesExtrasAndComments) {
  qt::TempDir t;
  RawMember a = Stored(std::string(100, 'L') + ".TXT", "a");
  a.centralExtra = Bytes("\x99\x99\x04\x00" "ABCD", 8);
  a.comment = "first comment";
  RawMember b = Stored("B.TXT", "b");  // no extra field at all
  b.comment = "second";
  qt::WriteFile(t / "L.ZIP", BuildZip({a, b}));
  uint16_t saved = ArchiveOptions;
  for (int withBuffers = 0; withBuffers < 2; ++withBuffers) {
    SCOPED_TRACE(withBuffers);
    size_t heap = DosHeapInUse();
    {
      ZipOpen(Text(t / "L.ZIP"));
      ASSERT_EQ(ArchiveStatus, 0);
      if (withBuffers) SetOptions(OptReadExtras | OptReadComments);
      Dir d;
      AddMaskSpec("*.*", d.specs);
      ZipReadDirectory(d.d, d.specs);
      ArchiveOptions = saved;
      ASSERT_EQ(ArchiveStatus, 0);
      ASSERT_EQ(d.d.count, 2);
      ZipEntry* e = d.d.head;
      EXPECT_EQ(e->name.str(), std::string(79, 'L'));
      EXPECT_EQ(e->record.nameLength, 104);
      EXPECT_EQ(e->next->name.str(), "B.TXT");
      if (withBuffers) {
        ASSERT_NE(e->extra(), nullptr);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(e->extra()), 8), a.centralExtra);
        ASSERT_NE(e->comment(), nullptr);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(e->comment()), e->record.commentLength), a.comment);
        ASSERT_NE(e->fullName(), nullptr);  // kept whole for a rewrite
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(e->fullName()), 104), a.name);
        EXPECT_EQ(e->next->extra(), nullptr);  // an extra field of length 0 has no buffer
        ASSERT_NE(e->next->comment(), nullptr);
      } else {
        EXPECT_EQ(e->extra(), nullptr);
        EXPECT_EQ(e->comment(), nullptr);
        EXPECT_EQ(e->fullName(), nullptr);
      }
    }
    EXPECT_EQ(DosHeapInUse(), heap);
  }
}

TEST(ZipReadDirectory, BadBytesKeepTheEntriesBefore) {
  qt::TempDir t;
  Bytes z = BuildZip({Stored("A", "a"), Stored("B", "b"), Stored("C", "c")});
  // Central records start with PK 01 02 and local headers with PK 03 04, so the second hit is B's
  // central record. Only its third signature byte is changed; the end record stays whole, so
  // ZipOpen still succeeds.
  size_t second = z.find("PK\x01\x02", z.find("PK\x01\x02") + 1);
  z[second + 2] = 'X';
  qt::WriteFile(t / "B.ZIP", z);
  ZipOpen(Text(t / "B.ZIP"));
  ASSERT_EQ(ArchiveStatus, 0);
  Dir d;
  AddMaskSpec("*.*", d.specs);
  ZipReadDirectory(d.d, d.specs);
  // The list is not emptied on an error, so a caller must look at the status and not at the count.
  // Reading stops at B, and C is not reached.
  EXPECT_EQ(ArchiveStatus, kStatusBadData);
  ASSERT_EQ(d.d.count, 1);
  EXPECT_EQ(d.d.head->name.str(), "A");
}

TEST(ZipReadDirectory, MemoryShortage) {
  qt::TempDir t;
  RawMember a = Stored("A.TXT", "a");
  a.centralExtra = "xxxx";
  a.comment = "c";
  qt::WriteFile(t / "M.ZIP", BuildZip({a, Stored("B.TXT", "b")}, "archive comment"));
  size_t heap = DosHeapInUse();
  uint16_t saved = ArchiveOptions;
  bool done = false;
  // Fails the first allocation, then the second and so on, until a read needs fewer than n and
  // succeeds.
  for (uint32_t n = 1; n < 50 && !done; ++n) {
    SCOPED_TRACE(n);
    {
      ZipOpen(Text(t / "M.ZIP"));
      SetOptions(OptReadExtras | OptReadComments);
      Dir d;
      AddMaskSpec("*.*", d.specs);
      // Armed after ZipOpen and AddMaskSpec, so the failure falls in the directory reader and not
      // in the setup.
      DosFailNthAlloc(n);
      ZipReadDirectory(d.d, d.specs);
      DosFailNthAlloc(0);
      ArchiveOptions = saved;
      if (ArchiveStatus == 0) {
        done = true;
        EXPECT_EQ(d.d.count, 2);
      } else {
        EXPECT_EQ(ArchiveStatus, kStatusNoMemory);
      }
    }
    // Whatever was allocated before the failure must be freed once Dir is gone.
    EXPECT_EQ(DosHeapInUse(), heap);
  }
  // Without this, a loop that ran out at n = 50 with no successful read would pass.
  EXPECT_TRUE(done);
}

// Past the first few entries, the entries of a large directory lie back to back in slabs of a
// few hundred: the next entry starts where the one before it ends, but at a slab's border.
// Removing entries from the middle and the end (their buffers with them) and freeing the
// directory gives every byte back.
TEST(ZipReadDirectory, EntriesBeyondTheFirstFewShareSlabs) {
  qt::TempDir t;
  constexpr uint32_t kCount = 1000;
  std::vector<RawMember> ms;
  for (uint32_t i = 0; i < kCount; ++i) {
    ms.push_back(Stored("M" + std::to_string(i) + ".TXT", "x"));
    if (i % 3 == 0) ms.back().centralExtra = Bytes("\xfe\xca\x00\x00", 4);
    if (i % 5 == 0) ms.back().comment = "c" + std::to_string(i);
  }
  qt::WriteFile(t / "S.ZIP", BuildZip(ms));
  const size_t heap = DosHeapInUse();
  uint16_t saved = ArchiveOptions;
  {
    ZipOpen(Text(t / "S.ZIP"));
    SetOptions(OptReadExtras | OptReadComments);
    Dir d;
    AddMaskSpec("*.*", d.specs);
    ASSERT_EQ(ZipReadDirectory(d.d, d.specs), 0);
    ArchiveOptions = saved;
    ASSERT_EQ(d.d.count, kCount);
    uint32_t i = 0, lone = 0, borders = 0;
    for (const ZipEntry* e = d.d.head; e; e = e->next, ++i) {
      lone += e->lone ? 1 : 0;
      EXPECT_EQ(e->name.str(), "M" + std::to_string(i) + ".TXT");
      EXPECT_EQ(e->extra() != nullptr, i % 3 == 0);
      EXPECT_EQ(e->comment() != nullptr, i % 5 == 0);
      if (e->lone || !e->next) continue;
      const size_t bytes = SlabEntryBytes<ZipEntry>(offsetof(ZipEntry, name), e->name.size());
      const size_t kept = e->kept ? sizeof(ZipEntryKept) : 0;
      const auto* here = reinterpret_cast<const uint8_t*>(e);
      if (reinterpret_cast<const uint8_t*>(e->next) != here + bytes + kept) ++borders;
    }
    EXPECT_EQ(lone, kLoneEntries);
    EXPECT_GE(borders, 1u);
    EXPECT_LE(borders, kCount * 128 / kEntrySlabBytes + 1);
    ZipEntry* middle = d.d.head;
    for (uint32_t k = 0; k < 600; ++k) middle = middle->next;  // M600: an extra and a comment
    ASSERT_NE(middle->extra(), nullptr);
    RemoveEntry(d.d, middle);
    RemoveEntry(d.d, d.d.tail);
    EXPECT_EQ(d.d.count, kCount - 2);
    EXPECT_EQ(d.d.tail->name.str(), "M998.TXT");
  }
  EXPECT_EQ(DosHeapInUse(), heap);
}

// A directory of a few hundred members that runs out of memory at any of its allocations, a
// slab's or a buffer's among them, is refused with 8 and leaves nothing behind.
TEST(ZipReadDirectory, MemoryShortageInTheSlabs) {
  qt::TempDir t;
  std::vector<RawMember> ms;
  for (uint32_t i = 0; i < 400; ++i) {
    ms.push_back(Stored("N" + std::to_string(i) + ".TXT", "y"));
    if (i % 7 == 0) ms.back().centralExtra = Bytes("\xfe\xca\x00\x00", 4);
  }
  qt::WriteFile(t / "F.ZIP", BuildZip(ms));
  const size_t heap = DosHeapInUse();
  uint16_t saved = ArchiveOptions;
  bool done = false;
  for (uint32_t n = 1; n < 200 && !done; ++n) {
    SCOPED_TRACE(n);
    {
      ZipOpen(Text(t / "F.ZIP"));
      SetOptions(OptReadExtras);
      Dir d;
      AddMaskSpec("*.*", d.specs);
      DosFailNthAlloc(n);
      ZipReadDirectory(d.d, d.specs);
      DosFailNthAlloc(0);
      ArchiveOptions = saved;
      if (ArchiveStatus == 0) {
        done = true;
        EXPECT_EQ(d.d.count, 400u);
      } else {
        EXPECT_EQ(ArchiveStatus, kStatusNoMemory);
      }
    }
    EXPECT_EQ(DosHeapInUse(), heap);
  }
  EXPECT_TRUE(done);
}

}  // namespace
