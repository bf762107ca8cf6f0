// Opening, header reading and the directory list on hand-made archives.
#include <gtest/gtest.h>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

Member WithExt(Member m, std::vector<std::pair<uint8_t, std::string>> ext) {
  m.level = 1;
  m.ext = std::move(ext);
  return m;
}

struct ListCase {
  const char* what;
  std::string bytes;
  uint16_t status;
  std::vector<std::string> names;
};

std::vector<ListCase> ListCases() {
  const std::string a = Archive({Stored("A.TXT", "alpha"), Stored("B.TXT", "bravo"), Stored("C.TXT", "charlie")});
  std::string badSum = a;
  badSum[Build(Stored("A.TXT", "alpha")).size() + 1] ^= 0x01;  // checksum of the second header
  std::string badFrame = a;
  badFrame[Build(Stored("A.TXT", "alpha")).size() + 6] = 'x';  // "-lh0x"
  Member longName = Stored(std::string(100, 'N'), "x");
  Member dirAndName = WithExt(Stored("FILE.TXT", "x"), {{0x02, std::string(70, 'D') + "\xFF"}});
  Member level2 = Stored("L2.TXT", "x");
  level2.level = 2;
  Member tooSmall = Stored("SMALL.TXT", "x");
  std::string small = Archive({tooSmall});
  small[0] = static_cast<char>(22 + 3);  // header size below 22 + n
  FixChecksum(small, 0);
  Member extPastPacked = WithExt(Stored("E.TXT", ""), {{0x7F, std::string(10, 'e')}});
  std::string pastPacked = Archive({extPastPacked});
  pastPacked[7] = 5;  // packed size 5 < the 13-byte extended header
  FixChecksum(pastPacked, 0);

  return {
      {"three stored members", a, 0, {"A.TXT", "B.TXT", "C.TXT"}},
      {"no end marker: ends cleanly at the end of the file",
       Archive({Stored("A.TXT", "alpha"), Stored("B.TXT", "bravo")}, false), 0, {"A.TXT", "B.TXT"}},
      {"2000 bytes before the first header", std::string(2000, 'x') + a, 0, {"A.TXT", "B.TXT", "C.TXT"}},
      // The method id must lie below the last five bytes of the first 2048.
      {"method id at offset 2042", std::string(2040, 'x') + a, 0, {"A.TXT", "B.TXT", "C.TXT"}},
      {"method id at offset 2043", std::string(2041, 'x') + a, kStatusNotLzh, {}},
      {"first header beyond 2048 bytes", std::string(2100, 'x') + a, kStatusNotLzh, {}},
      {"file shorter than 6 bytes", "-lh0-", kStatusNotLzh, {}},
      {"empty file", "", kStatusNotLzh, {}},
      {"checksum of the second header wrong", badSum, kStatusBadData, {"A.TXT"}},
      {"method id not framed by '-'", badFrame, kStatusBadData, {"A.TXT"}},
      {"header cut inside its first 22 bytes", a.substr(0, Build(Stored("A.TXT", "alpha")).size() + 10),
       kStatusBadData, {"A.TXT"}},
      {"level 2 header", Archive({Stored("A.TXT", "alpha"), level2}), kStatusBadData, {"A.TXT"}},
      {"header size too small for the name", small, kStatusBadData, {}},
      {"level-1 directory header", Archive({WithExt(Stored("FILE.TXT", "x"), {{0x02, "SUB\xFF"}})}), 0,
       {"SUB\\FILE.TXT"}},
      {"directory of two levels",
       Archive({WithExt(Stored("HELLO.TXT", "x"), {{0x02, "SUBDIR\xFFSUBDIR2\xFF"}, {0x00, "\x12\x34"}})}), 0,
       {"SUBDIR\\SUBDIR2\\HELLO.TXT"}},
      {"unknown extended headers skipped, next member found by the packed size",
       Archive({WithExt(Stored("U.TXT", "unix"), {{0x50, "\xA4\x81"}, {0x51, "\xE8\x03\xE8\x03"}, {0x54, "abcd"}}),
                Stored("NEXT.TXT", "n")}),
       0, {"U.TXT", "NEXT.TXT"}},
      {"file-name and attribute headers do not change the name",
       Archive({WithExt(Stored("REAL.TXT", "r"), {{0x01, "OTHER.TXT"}, {0x40, std::string("\x21\x00", 2)}})}), 0, {"REAL.TXT"}},
      {"name of 100 characters keeps 79", Archive({longName}), 0, {std::string(79, 'N')}},
      {"directory + name cut to 79", Archive({dirAndName}), 0, {(std::string(70, 'D') + "\\FILE.TXT").substr(0, 79)}},
      {"directory header of 2000 bytes",
       Archive({WithExt(Stored("F.TXT", "f"), {{0x02, std::string(1990, 'L') + "\xFF" + std::string(9, 'M')}}),
                Stored("NEXT.TXT", "n")}),
       0, {std::string(79, 'L'), "NEXT.TXT"}},
      {"unknown extended header of 5000 bytes",
       Archive({WithExt(Stored("F.TXT", "f"), {{0x7E, std::string(5000, 'z')}}), Stored("NEXT.TXT", "n")}), 0,
       {"F.TXT", "NEXT.TXT"}},
      {"extended header size 2", [] {
         std::string s = Archive({WithExt(Stored("F.TXT", "f"), {{0x7E, ""}})});
         s[25 + 5] = 2;  // the first extended-header size, at offset 25 + n
         FixChecksum(s, 0);
         return s;
       }(), kStatusBadData, {}},
      {"extended headers longer than the packed size", pastPacked, kStatusBadData, {}},
  };
}

TEST_F(LzhTest, ListsHandMadeArchives) {
  for (const ListCase& c : ListCases()) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.bytes);
    uint16_t status = 0;
    std::vector<Listed> listed = ListArchive(Dos("ARC.LZH"), &status);
    EXPECT_EQ(status, c.status);
    std::vector<std::string> names;
    for (const Listed& l : listed) names.push_back(l.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
}

// The header record as read, field by field, for a level-1 member of every extended type.
TEST_F(LzhTest, HeaderFieldsOfALevel1Member) {
  Member m = WithExt(Stored("FILE.TXT", "hello world"),
                     {{0x02, "SUB\xFF"}, {0x40, std::string("\x21\x00", 2)}, {0x01, "OTHER"}, {0x00, "\x34\x12"}, {0x55, "zz"}});
  m.attr = 0x21;
  m.stamp = 0x5A8B6C21;
  Put("ARC.LZH", Archive({m}));
  ReadArchive a(Dos("ARC.LZH"));
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(a.dir.count, 1);
  const LzhEntry& e = *a.dir.first;
  const LzhHeader& h = e.header;
  EXPECT_EQ(h.headerSize, 25 + 8);
  EXPECT_EQ(std::string(h.method, 5), "-lh0-");
  EXPECT_EQ(h.unpackedSize, 11u);
  EXPECT_EQ(h.packedSize, 11u + 7 + 5 + 8 + 5 + 5);
  EXPECT_EQ(h.dosTime, 0x6C21);
  EXPECT_EQ(h.dosDate, 0x5A8B);
  EXPECT_EQ(h.attr, 0x21);
  EXPECT_EQ(h.level, 1);
  EXPECT_EQ(h.name, "SUB\\FILE.TXT");
  EXPECT_EQ(h.crc, Crc16("hello world"));
  EXPECT_EQ(h.osId, 'M');
  EXPECT_EQ(h.dirSize, 7);
  EXPECT_EQ(h.dirType, 2);
  EXPECT_EQ(h.dir, "SUB\\");
  EXPECT_EQ(h.attrSize, 5);
  EXPECT_EQ(h.extAttr, 0x21);
  EXPECT_EQ(h.nameSize, 8);
  EXPECT_EQ(h.extName, "OTHER");
  EXPECT_EQ(h.commonSize, 5);
  EXPECT_EQ(h.headerCrc, 0x1234);
  EXPECT_EQ(h.nextSize, 0);
  EXPECT_EQ(e.selected, 1);
  EXPECT_EQ(e.headerPos, 0u);
  EXPECT_EQ(e.dataPos, static_cast<uint32_t>(Build(m).size() - 11));
  LzhFreeDirectory(a.dir);
  EXPECT_EQ(a.dir.first, nullptr);
  EXPECT_EQ(a.dir.count, 0);
}

// Bytes after the CRC-16 of a level-0 header (a header size above 22 + n) and before the
// first extended-header size of a level-1 header belong to the header, not to the data.
TEST_F(LzhTest, ExtraBaseHeaderBytesAreNotData) {
  Member m0 = Stored("ZERO.TXT", "level zero data");
  m0.extraBase = "XYZ";
  Member m1 = WithExt(Stored("ONE.TXT", "level one data"), {{0x02, "D\xFF"}});
  m1.extraBase = "UV";
  Put("ARC.LZH", Archive({m0, m1}));
  uint16_t status = 1;
  ExtractEach(Dos("ARC.LZH"), &status, [&](const Extracted& x, const LzhEntry&) {
    EXPECT_EQ(x.status, 0) << x.name;
    if (x.name == "ZERO.TXT") {
      EXPECT_EQ(Get("ZERO.TXT"), "level zero data");
    } else {
      EXPECT_EQ(x.name, "D\\ONE.TXT");
      EXPECT_EQ(Get("ONE.TXT"), "level one data");
    }
  });
  EXPECT_EQ(status, 0);
}

TEST_F(LzhTest, SpecificationSelectsMembers) {
  Put("ARC.LZH", Archive({Stored("A.TXT", "a"), Stored("B.DOC", "b"),
                          WithExt(Stored("C.TXT", "c"), {{0x02, "SUB\xFF"}})}));
  struct Case {
    const char* spec;
    uint16_t status;
    std::vector<std::string> names;
  } cases[] = {
      // A specification without a directory matches in any directory.
      {"*.TXT", 0, {"A.TXT", "SUB\\C.TXT"}},
      {"*.*", 0, {"A.TXT", "B.DOC", "SUB\\C.TXT"}},
      {"SUB\\*.*", 0, {"SUB\\C.TXT"}},
      {"b.doc", 0, {"B.DOC"}},
      {"*.ZIP", kStatusNoMatch, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    ReadArchive a(Dos("ARC.LZH"), Text(c.spec));
    EXPECT_EQ(a.status, c.status);
    std::vector<std::string> names;
    for (const LzhEntry* e = a.dir.first; e; e = e->next) names.push_back(e->header.name.str());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(a.dir.count, c.names.size());
  }
}

// An archive of only the end marker does not open (no method id), and a caller that ignores
// that and lists anyway reads the end marker at offset 0: no member matched.
TEST_F(LzhTest, ArchiveOfOnlyTheEndMarker) {
  Put("ARC.LZH", std::string(1, '\0'));
  LzhOpen(Dos("ARC.LZH"));
  EXPECT_EQ(ArchiveStatus, kStatusNotLzh);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  LzhDirectory dir;
  LzhInitDirectory(dir);
  EXPECT_EQ(ArchiveStatus, 0);
  LzhReadDirectory(dir, all);
  EXPECT_EQ(ArchiveStatus, kStatusNoMatch);
  EXPECT_EQ(dir.first, nullptr);
  FreeSpecList(all);
}

TEST_F(LzhTest, OpenFailures) {
  Put("RO.LZH", Archive({Stored("A.TXT", "a")}));
  chmod(Host("RO.LZH").c_str(), 0444);
  MkDir("DIR.LZH");
  struct Case {
    const char* path;
    uint16_t status;
  } cases[] = {
      {"D:\\MISSING.LZH", kDosFileNotFound},
      {"D:\\NODIR\\A.LZH", kDosPathNotFound},
      // The archive is opened for reading and writing, as a rewrite needs it.
      {"D:\\RO.LZH", kDosAccessDenied},
      {"D:\\DIR.LZH", kDosAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LzhOpen(Text(c.path));
    EXPECT_EQ(ArchiveStatus, c.status);
    LzhClose();
  }
}

// A packed size near 4 GB on the last member must not carry the header position round to
// the start: the listing ends at the end of the file.
TEST_F(LzhTest, HugePackedSizeEndsTheListing) {
  std::string a = Archive({Stored("A.TXT", "alpha"), Stored("B.TXT", "bravo")});
  const size_t second = Build(Stored("A.TXT", "alpha")).size();
  for (uint32_t huge : {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFFFu - static_cast<uint32_t>(second)}) {
    SCOPED_TRACE(huge);
    std::string s = a;
    for (int i = 0; i < 4; ++i) s[second + 7 + i] = static_cast<char>(huge >> (8 * i));
    FixChecksum(s, second);
    Put("ARC.LZH", s);
    uint16_t status = 1;
    std::vector<Listed> listed = ListArchive(Dos("ARC.LZH"), &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].packed, huge);
  }
}

// A memory shortage while listing keeps the entries made so far and gives 8; everything is
// released again by the free.
TEST_F(LzhTest, MemoryShortageWhileListing) {
  Put("ARC.LZH", Archive({Stored("A.TXT", "a"), Stored("B.TXT", "b"), Stored("C.TXT", "c")}));
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  const size_t base = DosHeapInUse();
  for (uint32_t nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    LzhOpen(Dos("ARC.LZH"));
    LzhDirectory dir;
    LzhInitDirectory(dir);
    DosFailNthAlloc(nth);
    LzhReadDirectory(dir, all);
    DosFailNthAlloc(0);
    EXPECT_EQ(ArchiveStatus, kStatusNoMemory);
    EXPECT_EQ(dir.count, nth - 1);
    LzhFreeDirectory(dir);
    EXPECT_EQ(DosHeapInUse(), base);
    LzhClose();
  }
  FreeSpecList(all);
}

// A second open takes over: the first archive is closed and the second one is listed.
TEST_F(LzhTest, SecondOpenTakesOver) {
  Put("ONE.LZH", Archive({Stored("ONE.TXT", "1")}));
  Put("TWO.LZH", std::string(100, 'j') + Archive({Stored("TWO.TXT", "2")}));
  LzhOpen(Dos("ONE.LZH"));
  ASSERT_EQ(ArchiveStatus, 0);
  uint16_t status = 1;
  std::vector<Listed> listed = ListArchive(Dos("TWO.LZH"), &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "TWO.TXT");
}

}  // namespace
