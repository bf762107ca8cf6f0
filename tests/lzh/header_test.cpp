// Opening, header reading and the directory list on hand-made archives.
#include <gtest/gtest.h>

#include <ctime>

#include "lzh/lzhint.h"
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
  Member level2 = Stored("L2.TXT", "x", 2);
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
      // An archive with no members: it opens, and nothing matches.
      {"empty file", "", kStatusNoMatch, {}},
      {"the end marker alone", std::string(1, '\0'), kStatusNoMatch, {}},
      {"two zero bytes", std::string(2, '\0'), kStatusNotLzh, {}},
      {"one byte other than the end marker", "\x05", kStatusNotLzh, {}},
      {"checksum of the second header wrong", badSum, kStatusBadData, {"A.TXT"}},
      {"method id not framed by '-'", badFrame, kStatusBadData, {"A.TXT"}},
      {"header cut inside its first 22 bytes", a.substr(0, Build(Stored("A.TXT", "alpha")).size() + 10),
       kStatusBadData, {"A.TXT"}},
      {"level 2 header", Archive({Stored("A.TXT", "alpha"), level2, Stored("B.TXT", "b", 3)}), 0,
       {"A.TXT", "L2.TXT", "B.TXT"}},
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
      // Amiga LhA leaves out the directory's last 0xFF.
      {"directory without its final separator",
       Archive({WithExt(Stored("HELLO.TXT", "x"), {{0x02, "SUBDIR\xFFSUBDIR2"}})}), 0, {"SUBDIR\\SUBDIR2\\HELLO.TXT"}},
      {"directory ending in a slash", Archive({WithExt(Stored("HELLO.TXT", "x"), {{0x02, "A/B/"}})}), 0,
       {"A/B/HELLO.TXT"}},
      // MorphOS LhA writes a file comment after a NUL in the name.
      {"level-0 name with a comment after a NUL", Archive({Stored(std::string("HELLO.TXT\0a comment", 19), "x")}), 0,
       {"HELLO.TXT"}},
      {"level-1 name with a comment after a NUL", Archive({Stored(std::string("HELLO.TXT\0note", 14), "x", 1)}), 0,
       {"HELLO.TXT"}},
      // jlha keeps a long level-1 name in the file-name header and none in the base header.
      {"level-1 name in the file-name header only",
       Archive({WithExt(Stored("", "x"), {{0x00, "\x12\x34"}, {0x01, std::string(90, 'L') + ".TXT"}, {0x02, "DD\xFF"}})}), 0,
       {("DD\\" + std::string(90, 'L')).substr(0, 79)}},
      {"base name the start of the file-name header's",
       Archive({WithExt(Stored("LONGNAME", "x"), {{0x01, "LONGNAME.TEXT"}})}), 0, {"LONGNAME.TEXT"}},
      {"file-name header with a comment after a NUL",
       Archive({WithExt(Stored("", "x"), {{0x01, std::string("NOTE.TXT\0comment", 16)}})}), 0, {"NOTE.TXT"}},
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

// Levels 2 and 3: the header's own size and CRC-16, extended headers of 2-byte and 4-byte
// sizes, the names in them.
std::vector<ListCase> Level23Cases() {
  auto level = [](int l, const std::string& name, const std::string& data = "x") { return Stored(name, data, l); };
  auto with = [](Member m, std::vector<std::pair<uint8_t, std::string>> ext) {
    m.ext = std::move(ext);
    return m;
  };
  const Member next = Stored("NEXT.TXT", "n");
  // A header byte changed after the header CRC was made: the name's first character.
  auto badCrc = [&](int l) {
    Member m = level(l, "A.TXT");
    std::string b = Build(m);
    b[b.find("A.TXT")] = 'B';
    return b + Build(next) + std::string(1, '\0');
  };
  // A header size field set to v (level 2: bytes 0-1; level 3: bytes 24-27).
  auto sized = [&](int l, uint32_t v) {
    std::string b = Build(level(l, "A.TXT"));
    if (l == 2) {
      b[0] = static_cast<char>(v);
      b[1] = static_cast<char>(v >> 8);
    } else {
      for (int i = 0; i < 4; ++i) b[24 + i] = static_cast<char>(v >> (8 * i));
    }
    return b + Build(next) + std::string(1, '\0');
  };
  Member padded = level(2, "PAD.TXT");
  padded.padding = std::string(1, '\0');
  Member os2 = with(level(3, "OS2.TXT"), {{0x02, "OS2DIR\xFF"}, {0x7F, std::string(16, '\x01')}});
  os2.os = '2';
  os2.commonInfo = std::string(1, '\x01');
  Member unixForm = with(level(2, "unix.txt"), {{0x50, "\xA4\x81"}, {0x51, "\xE8\x03\xE8\x03"}, {0x52, "users"},
                                               {0x53, "sysop"}, {0x54, "\x00\x00\x00\x4B"}});
  unixForm.os = 'U';
  Member noCommon = level(2, "NOCRC.TXT");
  noCommon.common = false;
  std::string tooShort = Build(level(2, "A.TXT"));
  tooShort[0] = 25;  // below the 26 bytes of a level-2 base header
  tooShort[1] = 0;
  std::string wordSize = Build(level(3, "A.TXT"));
  wordSize[0] = 8;
  Member level4 = level(2, "A.TXT");
  level4.level = 4;
  return {
      {"level 2 then level 0", Archive({level(2, "L2.TXT"), next}), 0, {"L2.TXT", "NEXT.TXT"}},
      {"level 3 then level 0", Archive({level(3, "L3.TXT"), next}), 0, {"L3.TXT", "NEXT.TXT"}},
      {"level 2 with a directory", Archive({with(level(2, "F.TXT"), {{0x02, "SUB\xFF" "DIR\xFF"}})}), 0,
       {"SUB\\DIR\\F.TXT"}},
      {"level 2 directory entry", Archive({with(level(2, "", ""), {{0x02, "EMPTYD\xFF"}})}), 0, {"EMPTYD\\"}},
      {"level 2 padded so that its first byte is not 0", Archive({padded, next}), 0, {"PAD.TXT", "NEXT.TXT"}},
      {"level 3, OS/2 form", Archive({os2, next}), 0, {"OS2DIR\\OS2.TXT", "NEXT.TXT"}},
      {"level 2, Unix form", Archive({unixForm, next}), 0, {"unix.txt", "NEXT.TXT"}},
      {"level 2 without a common header: nothing to check", Archive({noCommon, next}), 0, {"NOCRC.TXT", "NEXT.TXT"}},
      {"level 2 name with a comment after a NUL", Archive({level(2, std::string("C.TXT\0note", 10))}), 0, {"C.TXT"}},
      {"level 2 header CRC wrong", Archive({next}, false) + badCrc(2), kStatusBadData, {"NEXT.TXT"}},
      {"level 3 header CRC wrong", badCrc(3), kStatusBadData, {}},
      {"level 2 header smaller than its extended headers", sized(2, 30), kStatusBadData, {}},
      {"level 3 header smaller than its extended headers", sized(3, 40), kStatusBadData, {}},
      {"level 2 header larger than the file", sized(2, 60000), kStatusBadData, {}},
      {"level 2 base header cut short", tooShort, kStatusBadData, {}},
      {"level 3 size fields not 4 bytes", wordSize, kStatusBadData, {}},
      {"level 4", Archive({level4}), kStatusBadData, {}},
      {"level 2 extended header of size 2", [&] {
         std::string b = Build(level(2, "A.TXT"));
         b[24] = 2;  // the first extended-header size
         b[25] = 0;
         return b;
       }(), kStatusBadData, {}},
      {"level 3 extended header of size 4", [&] {
         std::string b = Build(level(3, "A.TXT"));
         b[28] = 4;
         return b;
       }(), kStatusBadData, {}},
      {"64-bit sizes of a member under 4 GB", Archive({with(level(2, "S.TXT"), {{0x42, std::string(16, '\0')}}), next}),
       0, {"S.TXT", "NEXT.TXT"}},
      {"64-bit sizes of a member of 4 GB",
       Archive({with(level(2, "S.TXT"), {{0x42, std::string("\x01\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0", 16)}}), next}),
       kStatusBadData, {}},
  };
}

TEST_F(LzhTest, ListsHandMadeArchives) {
  std::vector<ListCase> cases = ListCases();
  for (ListCase& c : Level23Cases()) cases.push_back(std::move(c));
  for (const ListCase& c : cases) {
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
  // The entry keeps the base-header fields and the name; the record as read holds the rest.
  LzhEngine& lzh = lzhtest::Engine();
  lzh.arc.headerPos = lzh.arc.firstHeader;
  LzhHeader h;
  uint32_t dataPos = 0;
  ASSERT_TRUE(LzhReadHeader(lzh, h, dataPos));
  EXPECT_EQ(dataPos, e.dataPos);
  const LzhEntryHeader& k = e.header;
  EXPECT_EQ(k.headerSize, h.headerSize);
  EXPECT_EQ(std::string(k.method, 5), std::string(h.method, 5));
  EXPECT_EQ(k.packedSize, h.packedSize);
  EXPECT_EQ(k.unpackedSize, h.unpackedSize);
  EXPECT_EQ(k.dosTime, h.dosTime);
  EXPECT_EQ(k.dosDate, h.dosDate);
  EXPECT_EQ(k.attr, h.attr);
  EXPECT_EQ(k.level, h.level);
  EXPECT_EQ(k.crc, h.crc);
  EXPECT_EQ(k.osId, h.osId);
  EXPECT_EQ(k.name, h.name);
  EXPECT_EQ(e.dataSize, 11u);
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

// Level-2 and level-3 members: the Unix time as local DOS time and date, the attribute
// header's attribute, the data after the whole header, and a packed size of the data alone.
TEST_F(LzhTest, HeaderFieldsOfLevel2And3Members) {
  for (int level : {2, 3}) {
    SCOPED_TRACE(level);
    Member m = Stored("F.TXT", "hello world", level);
    m.ext = {{0x02, "D\xFF"}, {0x40, std::string("\x21\x00", 2)}};
    m.unixTime = 1700000000;
    m.os = 'U';
    Put("ARC.LZH", Archive({m}));
    ReadArchive a(Dos("ARC.LZH"));
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(a.dir.count, 1);
    const LzhEntry& e = *a.dir.first;
    const time_t t = 1700000000;
    struct tm tm {};
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    EXPECT_EQ(e.header.dosDate, ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    EXPECT_EQ(e.header.dosTime, (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    EXPECT_EQ(e.header.attr, 0x21);
    EXPECT_EQ(e.header.level, level);
    EXPECT_EQ(e.header.osId, 'U');
    EXPECT_EQ(e.header.headerSize, 0);
    EXPECT_EQ(e.header.packedSize, 11u);
    EXPECT_EQ(e.header.name, "D\\F.TXT");
    EXPECT_EQ(e.headerPos, 0u);
    EXPECT_EQ(e.dataPos, static_cast<uint32_t>(Build(m).size() - 11));
    EXPECT_EQ(e.dataSize, 11u);
    EXPECT_EQ(LzhExtractMembers(lzhtest::Engine(), a.dir, 0), 0);
    EXPECT_EQ(Get("F.TXT"), "hello world");
  }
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

// An archive of only the end marker, or an empty file, is an archive with no members: it
// opens, and its listing reads the end at offset 0 (no member matched); any other file without
// a method id does not open.
TEST_F(LzhTest, ArchivesWithNoMembers) {
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t open;
  } cases[] = {
      {"empty file", "", 0},
      {"the end marker alone", std::string(1, '\0'), 0},
      {"the end marker and a byte more", std::string("\0x", 2), kStatusNotLzh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.bytes);
    EXPECT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), c.open);
    FileSpecList all;
    InitSpecList(all);
    AddMaskSpec(Text("*.*"), all);
    LzhDirectory dir;
    LzhInitDirectory(dir);
    const uint16_t listed = LzhReadDirectory(lzhtest::Engine(), dir, all);
    if (c.open == 0) {
      EXPECT_EQ(listed, kStatusNoMatch);
    }
    EXPECT_EQ(dir.first, nullptr);
    LzhFreeDirectory(dir);
    FreeSpecList(all);
    LzhClose(lzhtest::Engine());
  }
}

// OS-9/68k LHA's level-2 headers state a size 2 bytes short of the header; the extended
// headers' chain shows where the header really ends. A level-2 member of that form (OS id "K",
// a stored "OS9.TXT") and a sound one after it, bytes as that writer lays them out.
std::string Os9Archive() {
  const char* hex =
      "27002d6c68302d1000000010000000003b3d4b2002e78f4b050000939b0a00014f53392e545854000068656c"
      "6c6f2066726f6d206f732d390a2a002d6c68302d0500000005000000003b3d4b2002d01b4b0500003d2b0b00"
      "014e4558542e54585400006e6578740a00";
  std::string s;
  for (size_t i = 0; hex[i]; i += 2) s += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return s;
}

// The first header of Os9Archive with its stated size and OS id changed, and its header CRC
// made again over its 41 bytes.
std::string Os9Variant(uint8_t statedSize, char os) {
  std::string s = Os9Archive();
  s[0] = static_cast<char>(statedSize);
  s[23] = os;
  s[27] = s[28] = 0;
  const uint16_t crc = Crc16(s.substr(0, 41));
  s[27] = static_cast<char>(crc);
  s[28] = static_cast<char>(crc >> 8);
  return s;
}

TEST_F(LzhTest, Os9HeadersTwoBytesShortAreRead) {
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t status;
    std::vector<std::string> names;
  } cases[] = {
      {"as OS-9/68k LHA writes it", Os9Archive(), 0, {"OS9.TXT", "NEXT.TXT"}},
      {"stated size right", Os9Variant(41, 'K'), 0, {"OS9.TXT", "NEXT.TXT"}},
      {"1 byte short", Os9Variant(40, 'K'), kStatusBadData, {}},
      {"3 bytes short", Os9Variant(38, 'K'), kStatusBadData, {}},
      {"2 bytes short from another system", Os9Variant(39, 'M'), kStatusBadData, {}},
      {"2 bytes short, header CRC wrong", [] {
         std::string s = Os9Archive();
         s[28] ^= 1;
         return s;
       }(), kStatusBadData, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.bytes);
    uint16_t status = 1;
    std::vector<std::string> names;
    for (const Listed& l : ListArchive(Dos("ARC.LZH"), &status)) names.push_back(l.name);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(names, c.names);
  }
  // The member extracts as lhasa and 7zz give it (lhasa reads the member alone only: it looks
  // for the next header 2 bytes early; 7zz reads both); a delete keeps it byte for byte.
  Put("ONE.LZH", Os9Archive().substr(0, 41 + 16) + std::string(1, '\0'));
  ExpectAsPeers(Host("ONE.LZH"), {"lhasa", "7zz"});
  Put("OS9.LZH", Os9Archive());
  const auto by7zz = PeerFiles("7zz", Host("OS9.LZH"), Host("PEER"));
  EXPECT_EQ(by7zz, (std::map<std::string, std::string>{{"OS9.TXT", "hello from os-9\n"}, {"NEXT.TXT", "next\n"}}));
  uint16_t status = 1;
  ExtractFirst(Dos("OS9.LZH"), &status, [&](const Extracted& x, const LzhEntry&) {
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(Get("OS9.TXT"), "hello from os-9\n");
  });
  ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("OS9.LZH")), 0);
  EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text("NEXT.TXT")), 0);
  LzhClose(lzhtest::Engine());
  EXPECT_TRUE(Get("OS9.LZH") == Os9Archive().substr(0, 41 + 16) + std::string(1, '\0'));
  EXPECT_TRUE(LhasaTests(Host("OS9.LZH")));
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
    EXPECT_EQ(LzhOpen(lzhtest::Engine(), Text(c.path)), c.status);
    LzhClose(lzhtest::Engine());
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
    LzhOpen(lzhtest::Engine(), Dos("ARC.LZH"));
    LzhDirectory dir;
    LzhInitDirectory(dir);
    DosFailNthAlloc(nth);
    const uint16_t listed = LzhReadDirectory(lzhtest::Engine(), dir, all);
    DosFailNthAlloc(0);
    EXPECT_EQ(listed, kStatusNoMemory);
    EXPECT_EQ(dir.count, nth - 1);
    LzhFreeDirectory(dir);
    EXPECT_EQ(DosHeapInUse(), base);
    LzhClose(lzhtest::Engine());
  }
  FreeSpecList(all);
}

// Past the first few entries the listing takes its entries from slabs: a shortage at any
// allocation, a slab's included, gives 8 with the entries made so far, in order, and the free
// gives everything back.
TEST_F(LzhTest, MemoryShortageInTheSlabs) {
  std::vector<Member> ms;
  for (int i = 0; i < 600; ++i) ms.push_back(Stored("S" + std::to_string(i) + ".TXT", "s"));
  Put("BIG.LZH", Archive(ms));
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  const size_t base = DosHeapInUse();
  bool done = false;
  uint16_t before = 0;
  for (uint32_t nth = 1; nth < 40 && !done; ++nth) {
    SCOPED_TRACE(nth);
    LzhOpen(lzhtest::Engine(), Dos("BIG.LZH"));
    LzhDirectory dir;
    LzhInitDirectory(dir);
    DosFailNthAlloc(nth);
    const uint16_t listed = LzhReadDirectory(lzhtest::Engine(), dir, all);
    DosFailNthAlloc(0);
    if (listed == 0) {
      done = true;
      EXPECT_EQ(dir.count, 600);
    } else {
      EXPECT_EQ(listed, kStatusNoMemory);
      EXPECT_GE(dir.count, before);  // each later failure keeps at least as many entries
      before = dir.count;
      int i = 0;
      for (const LzhEntry* e = dir.first; e; e = e->next, ++i)
        ASSERT_EQ(e->header.name.str(), "S" + std::to_string(i) + ".TXT");
      EXPECT_EQ(i, dir.count);
    }
    LzhFreeDirectory(dir);
    EXPECT_EQ(DosHeapInUse(), base);
    LzhClose(lzhtest::Engine());
  }
  EXPECT_TRUE(done);
  EXPECT_GT(before, 8);  // a slab's failure came after the first few entries
  FreeSpecList(all);
}

// A second open takes over: the first archive is closed and the second one is listed.
TEST_F(LzhTest, SecondOpenTakesOver) {
  Put("ONE.LZH", Archive({Stored("ONE.TXT", "1")}));
  Put("TWO.LZH", std::string(100, 'j') + Archive({Stored("TWO.TXT", "2")}));
  ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ONE.LZH")), 0);
  uint16_t status = 1;
  std::vector<Listed> listed = ListArchive(Dos("TWO.LZH"), &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "TWO.TXT");
}

}  // namespace
