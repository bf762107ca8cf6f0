// Adding files to LZH archives: the headers written (read back byte by byte here, not through
// the engine), where new members go and which ones they replace, the archives of other
// archivers and of the corpus, the peers' view of everything written, and the bad paths (full
// disk, memory shortage, files that are not archives), after which the archive is as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "lh5_test_util.h"

namespace {

using namespace lh5test;

// --- Reading an archive's bytes -------------------------------------------------------------

uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
uint32_t Le32(const std::string& s, size_t at) { return Le16(s, at) | static_cast<uint32_t>(Le16(s, at + 2)) << 16; }

struct RawMember {
  size_t start = 0;
  unsigned hs = 0, checksum = 0, sum = 0;
  std::string method;
  uint32_t packed = 0, unpacked = 0;
  uint16_t time = 0, date = 0;
  unsigned attr = 0, level = 0;
  std::string name;
  uint16_t crc = 0;
  char os = 0;
  std::vector<std::pair<unsigned, std::string>> ext;  // type, data
  std::vector<uint16_t> extSizes;
  std::string header;  // every header byte, base and extended
  std::string data;
};

// The members of an archive written by the engine (no leading data), and the offset of its
// end marker in *end.
std::vector<RawMember> ParseArchive(const std::string& a, size_t* end) {
  std::vector<RawMember> out;
  size_t at = 0;
  while (at < a.size() && a[at] != 0) {
    RawMember m;
    m.start = at;
    m.hs = static_cast<unsigned char>(a[at]);
    m.checksum = static_cast<unsigned char>(a[at + 1]);
    for (size_t i = at + 2; i < at + 2 + m.hs; ++i) m.sum += static_cast<unsigned char>(a[i]);
    m.sum &= 0xFF;
    m.method = a.substr(at + 2, 5);
    m.packed = Le32(a, at + 7);
    m.unpacked = Le32(a, at + 11);
    m.time = Le16(a, at + 15);
    m.date = Le16(a, at + 17);
    m.attr = static_cast<unsigned char>(a[at + 19]);
    m.level = static_cast<unsigned char>(a[at + 20]);
    const size_t n = static_cast<unsigned char>(a[at + 21]);
    m.name = a.substr(at + 22, n);
    m.crc = Le16(a, at + 22 + n);
    size_t p = at + 2 + m.hs;
    uint32_t extTotal = 0;
    if (m.level == 1) {
      m.os = a[at + 24 + n];
      uint16_t s = Le16(a, p - 2);
      while (s != 0) {
        m.extSizes.push_back(s);
        m.ext.emplace_back(static_cast<unsigned char>(a[p]), a.substr(p + 1, s - 3u));
        extTotal += s;
        p += s;
        s = Le16(a, p - 2);
      }
    }
    m.header = a.substr(at, p - at);
    m.data = a.substr(p, m.packed - extTotal);
    at = p + m.data.size();
    out.push_back(m);
  }
  *end = at;
  return out;
}

// The file's modification time in the DOS form (local time, two-second steps), date high.
uint32_t DosStamp(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return 0;
  struct tm t;
  localtime_r(&st.st_mtime, &t);
  const uint32_t date = static_cast<uint32_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  const uint32_t time = static_cast<uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  return date << 16 | time;
}

void SetMTime(const std::string& host, int year, int mon, int day, int h, int m, int s) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  struct utimbuf u;
  u.actime = u.modtime = mktime(&t);
  utime(host.c_str(), &u);
}

class AddTest : public Lh5Test {
 protected:
  uint16_t Add(const std::string& archive, const std::string& spec) {
    LzhOpen(lzhtest::Engine(), Dos(archive));
    const uint16_t status = LzhAddMembers(lzhtest::Engine(), Text(spec));
    LzhClose(lzhtest::Engine());
    return status;
  }
  void ExpectNoTemporaries(const std::string& stem = "ARC") {
    EXPECT_FALSE(Exists(stem + ".)1(")) << stem;
    EXPECT_FALSE(Exists(stem + ".)2(")) << stem;
  }
  std::vector<std::string> Names(const std::string& archive) {
    uint16_t status = 1;
    std::vector<std::string> names;
    for (const Listed& l : ListArchive(Dos(archive), &status)) names.push_back(l.name);
    EXPECT_EQ(status, 0);
    return names;
  }
  // The peers read the archive: lhasa and jlha test it clean and extract files with the
  // expected bytes (keyed by upper-cased path as the peers lay them out).
  void ExpectPeersRead(const std::string& archive, const std::map<std::string, std::string>& expected) {
    const std::string host = Host(archive);
    EXPECT_TRUE(LhasaTests(host)) << archive;
    std::string messages;
    EXPECT_TRUE(JlhaTests(host, expected.size(), &messages)) << archive << "\n" << messages;
    static int round = 0;
    const std::string tag = std::to_string(++round);
    std::filesystem::remove_all(Host("LHASA" + tag));
    std::filesystem::remove_all(Host("JLHA" + tag));
    const auto byLhasa = LhasaExtract(host, Host("LHASA" + tag));
    const auto byJlha = JlhaExtract(host, Host("JLHA" + tag));
    for (const auto& [name, bytes] : expected) {
      auto l = byLhasa.find(name);
      ASSERT_NE(l, byLhasa.end()) << "lhasa did not extract " << name;
      EXPECT_TRUE(l->second == bytes) << "lhasa: " << name;
      auto j = byJlha.find(name);
      ASSERT_NE(j, byJlha.end()) << "jlha did not extract " << name;
      EXPECT_TRUE(j->second == bytes) << "jlha: " << name;
    }
    std::filesystem::remove_all(Host("LHASA" + tag));
    std::filesystem::remove_all(Host("JLHA" + tag));
  }
  // The engine extracts every member to the bytes given by (bare) name.
  // (Into a directory of its own, so that no source file of the test is replaced.)
  void ExpectEngineExtracts(const std::string& archive, const std::map<std::string, std::string>& byName) {
    uint16_t listed = 1;
    size_t seen = 0;
    EnterDir("XOUT");
    ExtractEach(Dos(archive), &listed, [&](const Extracted& x, const LzhEntry& e) {
      const std::string out = LzhOutputPath(e.header.name).str();
      auto it = byName.find(out);
      ASSERT_NE(it, byName.end()) << x.name;
      EXPECT_EQ(x.status, 0) << x.name;
      EXPECT_TRUE(Get("XOUT/" + out) == it->second) << x.name;
      ++seen;
    });
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(seen, byName.size());
  }
  // An archive of stored members made by the tests' own builder.
  void PutArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<Member> ms;
    for (const auto& [name, bytes] : members) ms.push_back(Stored(name, bytes));
    Put(archive, lzhtest::Archive(ms));
  }
};

// A file in a directory: a level-1 "-lh5-" member named by its base name, with a directory
// header (0xFF ADS 0xFF) and a common header whose CRC covers the whole header; the stamp and
// attribute are the file's; the engine lists it as \ADS\AD.TXT.
TEST_F(AddTest, PackedMemberHeader) {
  const std::string text = TextData(20000, 50);
  Put("ADS/AD.TXT", text);
  SetMTime(Host("ADS/AD.TXT"), 2019, 6, 15, 13, 45, 31);
  PutArchive("ARC.LZH", {{"OLD.TXT", "old member\r\n"}});
  ASSERT_EQ(Add("ARC.LZH", "D:\\ADS\\AD.TXT"), 0);
  ExpectNoTemporaries();
  const std::string a = Get("ARC.LZH");
  size_t end = 0;
  const auto ms = ParseArchive(a, &end);
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(end + 1, a.size());  // the end marker is the last byte
  EXPECT_EQ(ms[0].name, "OLD.TXT");  // the empty directory sorts first
  const RawMember& m = ms[1];
  EXPECT_EQ(m.method, "-lh5-");
  EXPECT_EQ(m.level, 1u);
  EXPECT_EQ(m.name, "AD.TXT");
  EXPECT_EQ(m.hs, 6u + 25u);
  EXPECT_EQ(m.checksum, m.sum);
  EXPECT_EQ(m.os, 'M');
  EXPECT_EQ(m.unpacked, text.size());
  EXPECT_EQ(m.crc, Crc16(text));
  EXPECT_EQ(m.attr, 0x20u);
  EXPECT_EQ(static_cast<uint32_t>(m.date) << 16 | m.time, DosStamp(Host("ADS/AD.TXT")));
  EXPECT_EQ(m.time & 31, 15);  // 31 seconds in two-second steps
  ASSERT_EQ(m.ext.size(), 2u);
  EXPECT_EQ(m.ext[0].first, 2u);
  EXPECT_EQ(m.ext[0].second, "\xFF" "ADS" "\xFF");
  EXPECT_EQ(m.extSizes[0], 8u);
  EXPECT_EQ(m.ext[1].first, 0u);
  EXPECT_EQ(m.extSizes[1], 5u);
  EXPECT_EQ(m.packed, m.data.size() + 8 + 5);
  EXPECT_LT(m.data.size(), text.size() / 2);
  // The header CRC: CRC-16 of every header byte, its own two bytes taken as 0.
  std::string zeroed = m.header;
  const size_t crcAt = zeroed.size() - 4;
  const uint16_t stored = Le16(zeroed, crcAt);
  zeroed[crcAt] = zeroed[crcAt + 1] = 0;
  EXPECT_EQ(stored, Crc16(zeroed));
  // The data is the encoder's stream for the file.
  EXPECT_EQ(m.data, Pack(text).stream);
  EXPECT_EQ(Names("ARC.LZH"), (std::vector<std::string>{"OLD.TXT", "\\ADS\\AD.TXT"}));
  ExpectEngineExtracts("ARC.LZH", {{"AD.TXT", text}, {"OLD.TXT", "old member\r\n"}});
  ExpectPeersRead("ARC.LZH", {{"ADS/AD.TXT", text}, {"OLD.TXT", "old member\r\n"}});
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// Files that do not shrink are stored: level 0, "-lh0-", the directory in the name; an empty
// file is stored with packed size 0 and CRC 0; a read-only file keeps its attribute. Nothing
// of the abandoned packing attempt is left after the end marker.
TEST_F(AddTest, StoredMembers) {
  const std::string rnd = RandomData(30000, 51);
  Put("SUB/RND.DAT", rnd);
  Put("SUB/EMPTY.TXT", "");
  Put("SUB/ONE.TXT", "x");
  Put("SUB/TEN.TXT", "0123456789");
  chmod(Host("SUB/TEN.TXT").c_str(), 0444);
  PutArchive("ARC.LZH", {{"A.TXT", "a"}});
  ASSERT_EQ(Add("ARC.LZH", "D:\\SUB\\*.*"), 0);
  ExpectNoTemporaries();
  const std::string a = Get("ARC.LZH");
  size_t end = 0;
  const auto ms = ParseArchive(a, &end);
  EXPECT_EQ(end + 1, a.size());
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[0].name, "A.TXT");
  const char* names[] = {"\\SUB\\EMPTY.TXT", "\\SUB\\ONE.TXT", "\\SUB\\RND.DAT", "\\SUB\\TEN.TXT"};
  const std::string bytes[] = {"", "x", rnd, "0123456789"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    const RawMember& m = ms[static_cast<size_t>(i) + 1];
    EXPECT_EQ(m.name, names[i]);
    EXPECT_EQ(m.method, "-lh0-");
    EXPECT_EQ(m.level, 0u);
    EXPECT_EQ(m.hs, m.name.size() + 22);
    EXPECT_EQ(m.checksum, m.sum);
    EXPECT_TRUE(m.data == bytes[i]);
    EXPECT_EQ(m.packed, bytes[i].size());
    EXPECT_EQ(m.crc, Crc16(bytes[i]));
    EXPECT_EQ(m.attr, i == 3 ? 0x21u : 0x20u);
  }
  ExpectPeersRead("ARC.LZH", {{"A.TXT", "a"}, {"SUB/EMPTY.TXT", ""}, {"SUB/ONE.TXT", "x"}, {"SUB/RND.DAT", rnd},
                              {"SUB/TEN.TXT", "0123456789"}});
}

// Without a directory there are no extended headers; a file without an extension is stored
// under its name and a dot, as the path directory + name + "." + extension is built.
TEST_F(AddTest, NamesWithoutDirectoryOrExtension) {
  const std::string text = TextData(5000, 52);
  Put("README", text);
  Put("ARC.LZH", std::string(1, '\0'));
  ASSERT_EQ(Add("ARC.LZH", "README"), 0);
  size_t end = 0;
  const auto ms = ParseArchive(Get("ARC.LZH"), &end);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].name, "README.");
  EXPECT_EQ(ms[0].level, 1u);
  EXPECT_TRUE(ms[0].ext.empty());
  EXPECT_EQ(ms[0].packed, ms[0].data.size());
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
}

// New files go where the order of directory, name and extension puts them; the members in
// between are copied byte for byte.
TEST_F(AddTest, MergeOrder) {
  PutArchive("ARC.LZH", {{"B.TXT", "bee\r\n"}, {"D.TXT", "dee\r\n"}, {"SUB\\C.TXT", "sub cee\r\n"}});
  const std::string before = Get("ARC.LZH");
  size_t end = 0;
  const auto old = ParseArchive(before, &end);
  Put("A.TXT", TextData(3000, 1));
  Put("C.TXT", TextData(3000, 2));
  Put("E.TXT", TextData(3000, 3));
  ASSERT_EQ(Add("ARC.LZH", "*.TXT"), 0);
  EXPECT_EQ(Names("ARC.LZH"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT", "SUB\\C.TXT"}));
  const auto ms = ParseArchive(Get("ARC.LZH"), &end);
  ASSERT_EQ(ms.size(), 6u);
  EXPECT_EQ(ms[1].header + ms[1].data, old[0].header + old[0].data);
  EXPECT_EQ(ms[3].header + ms[3].data, old[1].header + old[1].data);
  EXPECT_EQ(ms[5].header + ms[5].data, old[2].header + old[2].data);
}

// A new member replaces the member of its name: where the merge meets it, in another case
// (DOS names), and where an unsorted archive keeps it.
TEST_F(AddTest, ReplacesMembersOfTheSameName) {
  const std::string fresh = TextData(4000, 60);
  Put("AD.TXT", fresh);
  const struct {
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> after;
  } cases[] = {
      {{{"AD.TXT", "old ad"}, {"B.TXT", "b"}}, {"AD.TXT", "B.TXT"}},
      {{{"ad.txt", "old ad"}, {"b.txt", "b"}}, {"AD.TXT", "b.txt"}},
      {{{"Z.TXT", "z"}, {"AD.TXT", "old ad"}}, {"AD.TXT", "Z.TXT"}},
      {{{"SUB\\AD.TXT", "other directory"}}, {"AD.TXT", "SUB\\AD.TXT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members[0].first);
    PutArchive("ARC.LZH", c.members);
    ASSERT_EQ(Add("ARC.LZH", "AD.TXT"), 0);
    EXPECT_EQ(Names("ARC.LZH"), c.after);
    std::map<std::string, std::string> expect;
    for (const auto& [name, bytes] : c.members) expect[LzhOutputPath(Text(name)).str()] = bytes;
    expect.erase("AD.TXT");
    expect.erase("ad.txt");
    expect["AD.TXT"] = fresh;
    if (c.members[0].first == "SUB\\AD.TXT") continue;  // two outputs of one name
    ExpectEngineExtracts("ARC.LZH", expect);
  }
}

// "*.*" in the archive's own directory finds the rewrite's temporary files; they are not
// added. A self-extracting stub before the first member is dropped.
TEST_F(AddTest, SkipsItsOwnFilesAndDropsAStub) {
  const std::string sfx = qt::ReadFile(CorpusDir() + "/lha213/sfx.exe");
  ASSERT_FALSE(sfx.empty());
  Put("ARC.LZH", sfx);
  uint16_t status = 1;
  const auto before = ListArchive(Dos("ARC.LZH"), &status);
  ASSERT_EQ(status, 0);
  Put("NEW.TXT", TextData(2000, 61));
  ASSERT_EQ(Add("ARC.LZH", "*.*"), 0);
  ExpectNoTemporaries();
  std::vector<std::string> names;
  for (const Listed& l : before) names.push_back(l.name);
  names.push_back("NEW.TXT");
  std::sort(names.begin(), names.end());
  std::vector<std::string> after = Names("ARC.LZH");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, names);
  const std::string a = Get("ARC.LZH");
  EXPECT_EQ(a[2], '-');  // the first header at offset 0
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
}

// An archive of no members (an end marker alone, or an empty file) takes new members.
TEST_F(AddTest, EmptyArchives) {
  const std::string text = TextData(9000, 62);
  Put("T.TXT", text);
  for (const std::string& empty : {std::string(1, '\0'), std::string()}) {
    SCOPED_TRACE(empty.size());
    Put("ARC.LZH", empty);
    ASSERT_EQ(Add("ARC.LZH", "T.TXT"), 0);
    EXPECT_EQ(Names("ARC.LZH"), (std::vector<std::string>{"T.TXT"}));
    ExpectEngineExtracts("ARC.LZH", {{"T.TXT", text}});
  }
}

// Refusals: the archive stays as it was, byte for byte, and no temporary file is left.
TEST_F(AddTest, Refusals) {
  Put("T.TXT", "text\r\n");
  std::string damaged = lzhtest::Archive({Stored("A.TXT", "a"), Stored("B.TXT", "b")});
  damaged[damaged.size() - 4] ^= 0x40;  // B.TXT's CRC field: its header checksum fails
  const struct {
    const char* what;
    std::string archive;  // empty: no archive file
    std::string spec;
    uint16_t status;
  } cases[] = {
      {"no file found", lzhtest::Archive({Stored("A.TXT", "a")}), "NONE.TXT", kDosFileNotFound},
      {"empty specification", lzhtest::Archive({Stored("A.TXT", "a")}), "", kStatusEmptySpecList},
      {"not an archive", "just some text, no archive\r\n", "T.TXT", kStatusNotLzh},
      {"a zero byte and more", std::string("\0\0", 2), "T.TXT", kStatusNotLzh},
      {"damaged member", damaged, "T.TXT", kStatusBadData},
      // B.TXT's data runs past the end of the file: its copy comes up short.
      {"kept member cut short", lzhtest::Archive({Stored("A.TXT", "a"), Stored("B.TXT", "bbbbbbbb")}).substr(0, 60),
       "T.TXT", kDosReadPastEnd},
      {"missing directory", lzhtest::Archive({Stored("A.TXT", "a")}), "D:\\NODIR\\T.TXT", kDosPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.archive);
    EXPECT_EQ(Add("ARC.LZH", c.spec), c.status);
    EXPECT_TRUE(Get("ARC.LZH") == c.archive);
    ExpectNoTemporaries();
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
  // A missing archive is not made by the engine.
  std::filesystem::remove(Host("ARC.LZH"));
  EXPECT_EQ(Add("ARC.LZH", "T.TXT"), kDosFileNotFound);
  EXPECT_FALSE(Exists("ARC.LZH"));
  ExpectNoTemporaries();
}

// Data of every kind, one archive of them all: the peers test it clean and extract the bytes.
TEST_F(AddTest, PeersReadEveryKindOfData) {
  std::map<std::string, std::string> files = {
      {"TEXT.TXT", TextData(70000, 70)},
      {"PROG.EXE", ExecutableData(300000)},
      {"RANDOM.BIN", RandomData(20000, 71)},
      {"EMPTY.TXT", ""},
      {"ONE.TXT", "1"},
      {"BIG.TXT", TextData(1200000, 72)},
      {"RUNS.DAT", std::string(70000, '\0') + std::string(5000, 'x') + RandomData(100, 73) + std::string(3000, ' ')},
  };
  for (size_t n : {4096u, 8191u, 8192u, 8193u, 12288u, 16383u, 16384u, 16385u}) files["S" + std::to_string(n) + ".TXT"] = TextData(n, static_cast<unsigned>(n));
  {
    const std::string head = RandomData(400, 74);
    files["FAR.DAT"] = head + TextData(8191 - 400, 75) + head + TextData(3000, 76);
  }
  files["BASH"] = qt::ProgramsLike(1400000, 4);  // a program of a shell's size
  for (const auto& [name, bytes] : files) Put("IN/" + name, bytes);
  Put("ARC.LZH", std::string(1, '\0'));
  ASSERT_EQ(Add("ARC.LZH", "IN\\*.*"), 0);
  std::map<std::string, std::string> expect;
  for (const auto& [name, bytes] : files) expect["IN/" + (name == "BASH" ? std::string("BASH.") : name)] = bytes;
  uint16_t status = 1;
  for (const Listed& l : ListArchive(Dos("ARC.LZH"), &status)) {
    const bool stored = l.name == "IN\\EMPTY.TXT" || l.name == "IN\\ONE.TXT" || l.name == "IN\\RANDOM.BIN";
    EXPECT_EQ(l.method, stored ? "-lh0-" : "-lh5-") << l.name;
  }
  ExpectPeersRead("ARC.LZH", expect);
}

// Archives made by jlha (levels 0 and 1, members in a subdirectory) take new members; the
// peers read the old members and the new one.
TEST_F(AddTest, ToJlhaArchives) {
  Put("SRC/one.txt", TextData(6000, 80));
  Put("SRC/sub/two.txt", TextData(9000, 81));
  Put("SRC/three.bin", ExecutableData(20000));
  const std::string added = TextData(12000, 82);
  Put("NEW.TXT", added);
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(level);
    std::filesystem::remove(Host("ARC.LZH"));
    int rc = 0;
    Sh("cd " + ShellQuote(Host("SRC")) + " && jlha a" + std::string(level) + "q " + ShellQuote(Host("ARC.LZH")) +
           " one.txt sub/two.txt three.bin >/dev/null 2>&1",
       &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Add("ARC.LZH", "NEW.TXT"), 0);
    ExpectNoTemporaries();
    ExpectPeersRead("ARC.LZH", {{"ONE.TXT", Get("SRC/one.txt")},
                                {"SUB/TWO.TXT", Get("SRC/sub/two.txt")},
                                {"THREE.BIN", Get("SRC/three.bin")},
                                {"NEW.TXT", added}});
  }
}

// Every LZH archive of the corpus: the add either succeeds, and the peers then test the
// archive clean and extract the old members unchanged and the new one, or it is refused and
// the archive is byte-identical.
TEST_F(AddTest, ToCorpusArchives) {
  const std::string added = TextData(7000, 90);
  Put("NEWMEMB.TXT", added);
  size_t rewritten = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(CorpusDir())) {
    const std::string ext = Upper(f.path().extension().string());
    if (!f.is_regular_file() || (ext != ".LZH" && ext != ".EXE" && ext != ".COM")) continue;
    SCOPED_TRACE(f.path().string());
    const std::string original = qt::ReadFile(f.path().string());
    Put("ARC.LZH", original);
    std::filesystem::remove_all(Host("BEFORE"));
    auto before = LhasaExtract(Host("ARC.LZH"), Host("BEFORE"));
    const uint16_t status = Add("ARC.LZH", "NEWMEMB.TXT");
    ExpectNoTemporaries();
    if (status != 0) {
      EXPECT_TRUE(Get("ARC.LZH") == original) << status;
      continue;
    }
    ++rewritten;
    EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
    std::filesystem::remove_all(Host("AFTER"));
    auto after = LhasaExtract(Host("ARC.LZH"), Host("AFTER"));
    EXPECT_TRUE(after["NEWMEMB.TXT"] == added);
    for (const auto& [path, bytes] : before)
      if (path != "NEWMEMB.TXT") {
        EXPECT_TRUE(after[path] == bytes) << path;
      }
  }
  EXPECT_GT(rewritten, 20u);
}

// A full disk at every point of a small add (packed and stored members, a kept member): 101,
// the archive byte-identical, no temporary file, the heap as before.
TEST_F(AddTest, FullDiskAtEveryByte) {
  Put("IN/TEXT.TXT", TextData(3000, 100));
  Put("IN/RND.DAT", RandomData(700, 101));
  PutArchive("ARC.LZH", {{"KEPT.TXT", TextData(500, 102)}, {"ZED.TXT", "z"}});
  const std::string original = Get("ARC.LZH");
  long long after = 0;
  for (;; ++after) {
    DosFailWritesAfter(after);
    const uint16_t status = Add("ARC.LZH", "IN\\*.*");
    DosFailWritesAfter(-1);
    if (status == 0) break;
    ASSERT_EQ(status, kDosWriteFault) << after;
    ASSERT_TRUE(Get("ARC.LZH") == original) << after;
    ASSERT_FALSE(Exists("ARC.)1(") || Exists("ARC.)2(")) << after;
    for (const auto& e : std::filesystem::directory_iterator(Host("")))
      ASSERT_NE(e.path().filename().string().rfind(".ARC.LZH.", 0), 0u) << e.path() << " after " << after;
    ASSERT_EQ(DosHeapInUse(), heapBase_) << after;
    ASSERT_LT(after, 100000);
  }
  // The add that did go through wrote every byte of the new archive, then its side record (a
  // few hundred bytes, erased once the new archive is in place).
  const size_t size = Get("ARC.LZH").size();
  EXPECT_GT(static_cast<size_t>(after), size + 100);
  EXPECT_LT(static_cast<size_t>(after), size + 1000);
  EXPECT_EQ(Names("ARC.LZH"), (std::vector<std::string>{"KEPT.TXT", "ZED.TXT", "IN\\RND.DAT", "IN\\TEXT.TXT"}));
}

// The same over a larger packed member, whose output goes out in several 4096-byte writes.
TEST_F(AddTest, FullDiskDuringLongOutput) {
  Put("BIG.TXT", TextData(60000, 103));
  PutArchive("ARC.LZH", {{"KEPT.TXT", "k"}});
  const std::string original = Get("ARC.LZH");
  for (long long after = 0;; after += 331) {
    DosFailWritesAfter(after);
    const uint16_t status = Add("ARC.LZH", "BIG.TXT");
    DosFailWritesAfter(-1);
    if (status == 0) break;
    ASSERT_EQ(status, kDosWriteFault) << after;
    ASSERT_TRUE(Get("ARC.LZH") == original) << after;
    ExpectNoTemporaries();
    ASSERT_LT(after, 1000000);
  }
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
}

// A memory shortage at every allocation of an add: 8, the archive byte-identical, no temporary
// file, the heap back where it was.
TEST_F(AddTest, MemoryShortageAtEveryAllocation) {
  Put("IN/TEXT.TXT", TextData(3000, 110));
  Put("IN/EMPTY.TXT", "");
  Put("IN/RND.DAT", RandomData(700, 111));
  PutArchive("ARC.LZH", {{"KEPT.TXT", "kept"}, {"ZED.TXT", "z"}});
  const std::string original = Get("ARC.LZH");
  uint32_t n = 1;
  for (;; ++n) {
    DosFailNthAlloc(n);
    const uint16_t status = Add("ARC.LZH", "IN\\*.*");
    DosFailNthAlloc(0);
    if (status == 0) break;
    ASSERT_EQ(status, kStatusNoMemory) << n;
    ASSERT_TRUE(Get("ARC.LZH") == original) << n;
    ExpectNoTemporaries();
    ASSERT_EQ(DosHeapInUse(), heapBase_) << n;
    ASSERT_LT(n, 1000u);
  }
  EXPECT_GT(n, 10u);
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// Less and less memory: the add packs with a smaller block buffer (other bytes, the same file
// for the peers) until the encoder's need no longer fits, then gives 8 and leaves the archive.
TEST_F(AddTest, HeapBudget) {
  const std::string text = TextData(50000, 120);
  Put("T.TXT", text);
  PutArchive("ARC.LZH", {{"KEPT.TXT", "kept"}});
  const std::string original = Get("ARC.LZH");
  std::set<std::string> streams;
  bool refused = false;
  for (size_t extra = 230000; extra > 150000; extra -= 1000) {
    SCOPED_TRACE(extra);
    Put("ARC.LZH", original);
    DosSetHeapBudget(heapBase_ + extra);
    const uint16_t status = Add("ARC.LZH", "T.TXT");
    DosSetHeapBudget(0);
    EXPECT_EQ(DosHeapInUse(), heapBase_);
    ExpectNoTemporaries();
    if (status != 0) {
      EXPECT_EQ(status, kStatusNoMemory);
      EXPECT_TRUE(Get("ARC.LZH") == original);
      refused = true;
      continue;
    }
    EXPECT_FALSE(refused) << "an add went through with less memory than one refused";
    size_t end = 0;
    const auto ms = ParseArchive(Get("ARC.LZH"), &end);
    ASSERT_EQ(ms.size(), 2u);
    const Parsed p = ParseLh5(ms[1].data, text.size());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.out == text);
    streams.insert(ms[1].data);
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(streams.size(), 3u);  // buffers of 12288, 8192 and 4096 bytes
}

// A real full disk: a small tmpfs (when the test may mount one) that the new archive does not
// fit on.
TEST_F(AddTest, SmallFileSystem) {
  const std::string mnt = Host("SMALL");
  qt::SmallTmpfs fs(mnt, "64k");
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string kept = RandomData(30000, 130);
  qt::WriteFile(mnt + "/ARC.LZH", lzhtest::Archive({Stored("KEPT.DAT", kept)}));
  const std::string original = qt::ReadFile(mnt + "/ARC.LZH");
  Put("IN/RND.DAT", RandomData(20000, 131));
  LzhOpen(lzhtest::Engine(), Dos("SMALL\\ARC.LZH"));
  const uint16_t status = LzhAddMembers(lzhtest::Engine(), Text("D:\\IN\\RND.DAT"));
  LzhClose(lzhtest::Engine());
  EXPECT_EQ(status, kDosWriteFault);
  EXPECT_TRUE(qt::ReadFile(mnt + "/ARC.LZH") == original);
  EXPECT_FALSE(qt::PathExists(mnt + "/ARC.)1("));
  EXPECT_FALSE(qt::PathExists(mnt + "/ARC.)2("));
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

}  // namespace
