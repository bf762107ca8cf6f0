// The forms no installed tool writes, made here: level 3 (the OS/2 form), level 2 in the Unix
// form and padded, -lh4-, and -lh6-/-lh7- streams whose matches reach beyond the smaller
// dictionaries; the names of Amiga and MorphOS LhA. One fixture each, each proved right by
// lhasa first, then listed and extracted as lhasa lists it and to the bytes lhasa, 7zz and
// unar extract.
#include <gtest/gtest.h>

#include <random>

#include "lhx_encoder.h"
#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

// Text with random stretches repeated 16 KiB and 45 KiB later: an lh5 stream has to spell the
// repeats out, lh6 reaches the first, lh7 both.
std::string FormData() {
  std::mt19937 rng(42);
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  auto text = [&](size_t n) {
    static const char* words[] = {"upload ", "board ", "sysop ", "caller\r\n", "modem ", "node "};
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    return s;
  };
  const std::string r1 = random(6000), r2 = random(5000);
  return r1 + text(10000) + r1 + r2 + text(40000) + r2 + text(3000);
}

Member Packed(const std::string& method, int dicBits, const std::string& name, const std::string& data, int level) {
  Member m = Stored(name, data, level);
  m.method = method;
  m.packed = lhxenc::Encode(data, dicBits);
  return m;
}

struct Form {
  const char* what;
  std::vector<Member> members;
  std::vector<std::string> peers = {"lhasa", "7zz", "unar"};
};

std::vector<Form> Forms() {
  const std::string data = FormData();
  std::vector<Form> forms;

  forms.push_back({"-lh4- at level 0", {Packed("-lh4-", 12, "LH4.TXT", data, 0)}});
  {
    Member m = Packed("-lh4-", 12, "LH4.TXT", data, 1);
    m.ext = {{0x02, "LH4DIR\xFF"}};
    forms.push_back({"-lh4- at level 1 in a directory", {m}});
  }
  {
    // LHA for Unix: OS id "U", permissions, owner ids and names, the Unix time.
    Member m = Packed("-lh5-", 13, "unix.txt", data, 2);
    m.os = 'U';
    m.ext = {{0x02, "home\xFFsysop\xFF"}, {0x50, "\xA4\x81"}, {0x51, "\xE8\x03\xE8\x03"}, {0x52, "users"},
             {0x53, "sysop"}, {0x54, "\x00\x5E\x3C\x4B"}};
    Member dir = Stored("", "", 2);
    dir.method = "-lhd-";
    dir.os = 'U';
    dir.ext = {{0x02, "home\xFFsysop\xFF"}, {0x50, "\xED\x41"}};
    forms.push_back({"level 2, Unix form, with a directory entry", {dir, m}});
  }
  {
    // LH/2 and LHA for OS/2: OS id "2", a common header with an information byte after the
    // header CRC, an attribute header and the OS/2 attributes.
    Member m = Packed("-lh6-", 15, "os2.txt", data, 3);
    m.os = '2';
    m.commonInfo = std::string(1, '\x01');
    m.ext = {{0x02, "OS2\xFF"}, {0x40, std::string("\x20\x00", 2)}, {0x7F, std::string(16, '\0')}};
    forms.push_back({"level 3, OS/2 form, -lh6-", {m, Stored("NEXT.TXT", "next", 3)}});
  }
  {
    // 26 + 5 + 3 + 222 = 256 header bytes, whose low byte would be 0: writers add one byte.
    Member m = Packed("-lh7-", 16, std::string(218, 'p') + ".txt", data, 2);
    m.padding = std::string(1, '\0');
    // 7zz reports a header error for the padding byte (jlha writes it too); lhasa and unar
    // read it.
    forms.push_back({"level 2 padded to 257 bytes, -lh7-", {m, Stored("NEXT.TXT", "next", 2)}, {"lhasa", "unar"}});
  }
  {
    // Amiga LhA leaves the directory's last 0xFF out.
    Member m = Stored("hello.txt", "Hello from the Amiga\n", 1);
    m.os = 'A';
    m.ext = {{0x02, "subdir\xFFsubdir2"}};
    forms.push_back({"Amiga LhA: a directory without its final separator", {m}});
  }
  {
    // MorphOS LhA: a file comment after a NUL in the name, at levels 0 and 1.
    Member m0 = Stored(std::string("hello.txt\0A comment", 19), "Hello from MorphOS\n", 0);
    Member m1 = Stored(std::string("second.txt\0Another one", 22), "Second file\n", 1);
    m1.os = 'A';
    forms.push_back({"MorphOS LhA: names with a comment", {m0, m1}});
  }
  {
    // jlha's long level-1 names: none in the base header, the whole name in the file-name
    // header; cut to 79 characters here.
    Member m = Stored("", "long name\n", 1);
    m.ext = {{0x00, "\0\0"}, {0x01, std::string(96, 'n') + ".txt"}};
    forms.push_back({"a long name in the level-1 file-name header", {m}});
  }
  return forms;
}

TEST_F(LzhTest, FormsNoPeerWritesListAndExtractAsThePeers) {
  for (const Form& f : Forms()) {
    SCOPED_TRACE(f.what);
    Put("FORM.LZH", Archive(f.members));
    ASSERT_TRUE(LhasaTests(Host("FORM.LZH")));
    ExpectAsPeers(Host("FORM.LZH"), f.peers);
  }
}

// The lh5 family from the encoder here, against the engine alone: every method on data that
// needs its whole dictionary, in blocks of every size from one code on, with literals only,
// with one long run, and empty.
TEST_F(LzhTest, Lh5FamilyStreams) {
  const std::string data = FormData();
  std::string runs(70000, 'r');
  for (size_t i = 0; i < runs.size(); i += 997) runs[i] = 'x';
  struct Method {
    const char* id;
    int dicBits;
  } methods[] = {{"-lh4-", 12}, {"-lh5-", 13}, {"-lh6-", 15}, {"-lh7-", 16}};
  struct Case {
    const char* what;
    std::string data;
    int maxChain;
    size_t blockCodes;
  } cases[] = {
      {"long repeats", data, 32, 16384},
      {"blocks of one code", data.substr(0, 3000), 32, 1},
      {"blocks of 65535 codes", data, 32, 65535},
      {"literals only", data.substr(0, 20000), 0, 16384},
      {"runs", runs, 32, 16384},
      {"one byte", "x", 32, 16384},
  };
  for (const Method& m : methods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.id) + ", " + c.what);
      Member member = Stored("OUT.BIN", c.data, 1);
      member.method = m.id;
      member.packed = lhxenc::Encode(c.data, m.dicBits, c.maxChain, c.blockCodes);
      Put("ARC.LZH", Archive({member}));
      uint16_t listing = 1;
      ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
        EXPECT_EQ(x.status, 0);
        EXPECT_TRUE(Get("OUT.BIN") == c.data);
      });
      EXPECT_EQ(listing, 0);
      EXPECT_EQ(DosHeapInUse(), heapBase_);
    }
  }
}

// The position code is the method's own: an lh7 stream whose matches reach 45 KiB back uses
// position codes up to 16, which lh6 (16 codes) refuses; lh5 and lh4 read its 5-bit table
// count as 4 bits and go astray. Never status 0, never a crash.
TEST_F(LzhTest, Lh5FamilyPositionCodesAreTheMethodsOwn) {
  const std::string data = FormData();
  const std::string lh7 = lhxenc::Encode(data, 16);
  for (const char* method : {"-lh4-", "-lh5-", "-lh6-"}) {
    SCOPED_TRACE(method);
    Member m = Stored("OUT.BIN", data, 1);
    m.method = method;
    m.packed = lh7;
    Put("ARC.LZH", Archive({m}));
    uint16_t listing = 1;
    ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
      if (std::string(method) == "-lh6-") {
        EXPECT_EQ(x.status, kStatusBadData);
      } else {
        EXPECT_TRUE(x.status == kStatusBadData || x.status == kStatusLzhCrc) << x.status;
      }
    });
  }
}

// Memory: each method's work area comes from the heap budget, and a shortage is status 8 with
// nothing created; an lh7 member needs more than an lh5 one.
TEST_F(LzhTest, Lh5FamilyMemory) {
  const std::string data = FormData().substr(0, 5000);
  size_t need[4] = {};
  int i = 0;
  for (auto [method, bits] : {std::pair{"-lh4-", 12}, std::pair{"-lh5-", 13}, std::pair{"-lh6-", 15},
                              std::pair{"-lh7-", 16}}) {
    SCOPED_TRACE(method);
    Member m = Stored("OUT.BIN", data, 1);
    m.method = method;
    m.packed = lhxenc::Encode(data, bits);
    Put("ARC.LZH", Archive({m}));
    ReadArchive a(Dos("ARC.LZH"));
    ASSERT_EQ(a.status, 0);
    // The smallest budget that extracts it, found by halving.
    size_t lo = 0, hi = 1u << 20;
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      DosSetHeapBudget(DosHeapInUse() + mid);
      const uint16_t st = LzhExtractMembers(lzhtest::Engine(), a.dir, 0);
      DosSetHeapBudget(0);
      if (st == 0) {
        hi = mid;
      } else {
        EXPECT_EQ(st, kStatusNoMemory);
        EXPECT_FALSE(Exists("OUT.BIN"));
        lo = mid;
      }
      std::filesystem::remove(Host("OUT.BIN"));
    }
    need[i++] = hi;
  }
  EXPECT_EQ(need[0], need[1]);  // lh4 and lh5 share the 16384-byte ring
  EXPECT_EQ(need[2] - need[1], 65536u - 16384u);
  EXPECT_EQ(need[3] - need[1], 131072u - 16384u);
}

}  // namespace
