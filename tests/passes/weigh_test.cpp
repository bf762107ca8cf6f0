// The deep pass weighs members from the decoder's output: the same shares, words' verdicts,
// learned signatures, lines, log and members left as when each member was weighed from a copy
// on the disk, for ZIP, LZH and ARJ uploads, damaged members and a weighing cut short by its
// budget; no file made per member; and PrintableShare against the plain count.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "dos/internal.h"
#include "lzh/lzh_test_util.h"
#include "main/deep.h"
#include "main/engines.h"
#include "main/keywords.h"
#include "passes.h"

namespace {

// The count as it always was, byte by byte.
int PlainShare(const std::string& s) {
  uint32_t printable = 0, counted = 0;
  for (unsigned char b : s) {
    if (b == '\r' || b == '\n') continue;
    ++counted;
    if (b >= 0x20 && b <= 0x7E) ++printable;
  }
  return counted == 0 ? 100 : static_cast<int>(printable * 100u / counted);
}

int Share(const std::string& s) {
  return PrintableShare(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

TEST(PrintableShare, EdgeInputsAsThePlainCount) {
  const std::vector<std::string> cases = {
      "",
      "\r\n",
      std::string(64000, '\n'),
      std::string(130, '\r') + "\n",
      std::string(1, '\x7F'),
      std::string(1, '\x1F'),
      std::string(1, '\x20'),
      std::string(1, '\x7E'),
      std::string(64, '\x7F') + std::string(64, '\x7E'),
      std::string(63, '\x20') + std::string(65, '\x1F'),
      std::string(64000, 'T'),
      std::string(64000, '\0'),
      std::string(64001, '\xFF'),
      std::string(200, '\x80') + "\r\n" + std::string(3, 'a'),
  };
  for (const std::string& c : cases) EXPECT_EQ(Share(c), PlainShare(c)) << c.size();
  EXPECT_EQ(Share(""), 100);
  EXPECT_EQ(Share("\r\n\r\n"), 100);
  EXPECT_EQ(Share(std::string(1, '\x7F')), 0);
  EXPECT_EQ(Share(std::string(1, '\x7E')), 100);
}

// Every length from 0 to 300 (each block and tail split), and longer ones, of random bytes
// drawn from all 256 and from the bytes around the bounds of printable.
TEST(PrintableShare, RandomInputsAsThePlainCount) {
  std::mt19937 rng(20);
  const std::string near = "\r\n\x1F\x20\x21\x7D\x7E\x7F\x80\xFF\x00";
  for (int round = 0; round < 2; ++round) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{127},
                     size_t{128}, size_t{4097}, size_t{63999}, size_t{64000}}) {
      for (int rep = 0; rep < 4; ++rep) {
        std::string s(n, '\0');
        for (char& c : s)
          c = round == 0 ? static_cast<char>(rng() & 0xFF) : near[rng() % near.size()];
        ASSERT_EQ(Share(s), PlainShare(s)) << n;
      }
    }
    for (size_t n = 0; n <= 300; ++n) {
      std::string s(n, '\0');
      for (char& c : s) c = round == 0 ? static_cast<char>(rng() & 0xFF) : near[rng() % near.size()];
      ASSERT_EQ(Share(s), PlainShare(s)) << n;
    }
  }
}

enum class Kind { Zip, Lzh, LzhStored, Arj };

std::string UploadName(Kind k) {
  return k == Kind::Zip ? "GAME.ZIP" : k == Kind::Arj ? "GAME.ARJ" : "GAME.LZH";
}

// Text with the words of another board's advertisement, its share low (bytes of 0x80 and up,
// no NUL: text for the words).
std::string AdvertWords() {
  return "Call The Dark Star BBS, 555-0199!\r\n" + std::string(300, '\xB0');
}

// The members of every upload below: text, binary, exactly the weighed 64000 bytes, one byte
// more (past what is weighed), empty, only line ends, half text, the advertisement's words,
// one logged only, and a description file.
pt::Files WeighedMembers() {
  return {
      {"TEXT.TXT", pt::ShareBytes(100, 5)},
      {"BIN.EXE", pt::ShareBytes(0, 5)},
      {"EXACT.TXT", std::string(64000, 'T')},
      {"OVER.TXT", std::string(64000, 'O') + std::string(1, '\0')},
      {"EMPTY.TXT", ""},
      {"CRLF.TXT", std::string(500, '\r') + std::string(500, '\n')},
      {"HALF.DAT", pt::ShareBytes(50, 5)},
      {"WORDS.TXT", AdvertWords()},
      {"LOGGED.DAT", pt::ShareBytes(70, 3)},
      {"FILE_ID.DIZ", "A game\r\n"},
  };
}

struct WeighCase {
  const char* name;
  Kind kind;
  bool damaged;    // the first member's CRC broken
  uint64_t limit;  // the run's weigh limit; 0: the default
};

// What one deep pass left: the local screen, the log, the learned file, the members left and
// the work directory's files.
struct Outcome {
  std::string screen, log, sig;
  std::vector<std::string> left;
  std::set<std::string> work;
};

class WeighFixture : public pt::DriveTest {
 protected:
  WeighFixture() {
    MkDir("UP");
    MkDir("WORK");
    MkDir("NODE");
    EXPECT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
    int line = 0;
    std::string why;
    EXPECT_TRUE(ParseKeywords("THRESHOLD 10\r\n6 The Dark Star\r\n5 #phone\r\n", &words_, &line, &why))
        << why;
  }
  ~WeighFixture() override { DeepWeighOnDiskForTests(false); }

  void MakeUpload(const WeighCase& c) {
    pt::Files files = WeighedMembers();
    if (c.damaged) files.insert(files.begin(), {"BAD.TXT", pt::ShareBytes(100, 2)});
    const std::string up = Host("UP/" + UploadName(c.kind));
    if (c.kind == Kind::Zip) {
      pt::MakeZip(Host("UP"), UploadName(c.kind), files);
      if (c.damaged) {
        std::string bytes = qt::ReadFile(up);
        pt::FirstZipMember(bytes).Crc(0x12345678);
        qt::WriteFile(up, bytes);
      }
    } else if (c.kind == Kind::Lzh) {
      pt::MakeLzh(Host("UP"), UploadName(c.kind), files);
    } else if (c.kind == Kind::Arj) {
      pt::MakeArj(Host("UP"), UploadName(c.kind), files);
    } else {
      std::vector<lzhtest::Member> members;
      for (const auto& [name, bytes] : files) members.push_back(lzhtest::Stored(name, bytes));
      if (c.damaged) members[0].crc ^= 0x5555;
      qt::WriteFile(up, lzhtest::Archive(members));
    }
    upload_ = qt::ReadFile(up);
  }

  Outcome Run(const WeighCase& c, bool onDisk) {
    const std::string up = "UP/" + UploadName(c.kind);
    Put(up, upload_);
    std::filesystem::remove(Host("NODE/DEEP.LOG"));
    std::filesystem::remove(Host("NODE/DEEP.SIG"));
    std::filesystem::remove(Host("WORK/FILE_ID.DIZ"));
    DeepWeighOnDiskForTests(onDisk);
    const Text upload(std::string("D:\\") + up);
    WeighBudget budget = MakeWeighBudget(c.limit, upload);
    Outcome o;
    o.screen = pt::Screen([&] {
      DeepPass(90, 60, upload, Text("D:\\WORK"), Text("D:\\NODE\\DEEP.LOG"), &budget, &words_);
    });
    DeepWeighOnDiskForTests(false);
    if (Exists("NODE/DEEP.LOG")) o.log = Get("NODE/DEEP.LOG");
    if (Exists("NODE/DEEP.SIG")) o.sig = Get("NODE/DEEP.SIG");
    o.left = c.kind == Kind::Zip ? pt::ZipNames(Host(up))
             : c.kind == Kind::Arj ? pt::ArjNames(Host(up))
                                   : pt::LzhNames(Host(up));
    for (const auto& e : std::filesystem::directory_iterator(Host("WORK")))
      o.work.insert(e.path().filename().string());
    return o;
  }

  KeywordList words_;
  std::string upload_;
};

class WeighInMemory : public WeighFixture, public ::testing::WithParamInterface<WeighCase> {};

TEST_P(WeighInMemory, TheSameVerdictsAndLinesAsFromACopyOnTheDisk) {
  const WeighCase& c = GetParam();
  MakeUpload(c);
  const Outcome disk = Run(c, true);
  const Outcome memory = Run(c, false);
  EXPECT_EQ(memory.screen, disk.screen);
  EXPECT_EQ(memory.log, disk.log);
  EXPECT_EQ(memory.sig, disk.sig);
  EXPECT_EQ(memory.left, disk.left);
  EXPECT_EQ(memory.work, disk.work);
  // And the verdicts are the ones the members were made for.
  if (c.limit == 0) {
    for (const char* name : {"TEXT.TXT", "EXACT.TXT", "OVER.TXT", "EMPTY.TXT", "CRLF.TXT"})
      EXPECT_NE(memory.screen.find(pt::Deleted(name, 100)), std::string::npos) << name;
    EXPECT_NE(memory.screen.find(pt::Logged("LOGGED.DAT", 70)), std::string::npos);
    EXPECT_NE(memory.screen.find("[ADVERT WORDS, DELETED!]"), std::string::npos);
    EXPECT_EQ(memory.screen.find("BIN.EXE"), std::string::npos);
    EXPECT_NE(memory.sig.find(pt::SigLine(std::string(64000, 'O') + std::string(1, '\0'),
                                          "OVER.TXT in ")),
              std::string::npos);
    EXPECT_NE(memory.sig.find(pt::SigLine(AdvertWords(), "WORDS.TXT in ")),
              std::string::npos);
    EXPECT_NE(memory.sig.find(pt::SigLine("", "EMPTY.TXT in ")), std::string::npos);
    EXPECT_EQ(memory.work, (std::set<std::string>{"FILE_ID.DIZ"}));
  } else {
    EXPECT_NE(memory.screen.find("[WEIGH LIMIT, NOT WEIGHED!]"), std::string::npos);
    EXPECT_EQ(memory.sig, "");
  }
}

// The limits cut the weighing in EXACT.TXT (after TEXT.TXT's 550 bytes and BIN.EXE's 500).
INSTANTIATE_TEST_SUITE_P(
    Uploads, WeighInMemory,
    ::testing::Values(WeighCase{"Zip", Kind::Zip, false, 0}, WeighCase{"ZipBadCrc", Kind::Zip, true, 0},
                      WeighCase{"ZipCutByTheBudget", Kind::Zip, false, 30000},
                      WeighCase{"Lzh", Kind::Lzh, false, 0},
                      WeighCase{"LzhStoredBadCrc", Kind::LzhStored, true, 0},
                      WeighCase{"LzhStoredCutByTheBudget", Kind::LzhStored, false, 30000},
                      WeighCase{"Arj", Kind::Arj, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A member named "." or ".." names a directory that is there, so its copy could never be
// made: it is passed over as ever ("NAME TAKEN"), weighed in memory or not.
class DotNames : public WeighFixture {};

TEST_F(DotNames, AreStillNamesTaken) {
  std::vector<lzhtest::Member> members = {lzhtest::Stored("..", pt::ShareBytes(100, 2)),
                                          lzhtest::Stored("AD.TXT", pt::ShareBytes(100, 2))};
  qt::WriteFile(Host("UP/GAME.LZH"), lzhtest::Archive(members));
  upload_ = Get("UP/GAME.LZH");
  const WeighCase c{"dots", Kind::LzhStored, false, 0};
  const Outcome memory = Run(c, false);
  EXPECT_EQ(memory.screen, pt::CrLfLines({pt::NameTaken(".."), pt::Deleted("AD.TXT", 100)}));
  const Outcome disk = Run(c, true);
  EXPECT_EQ(memory.screen, disk.screen);
  EXPECT_EQ(memory.left, disk.left);
}

// A thousand members weighed make no file each: the pass makes its scratch directory's marker
// and the log and learned file, no copy; weighed from the disk, it makes one per member.
TEST_F(WeighFixture, AThousandMembersMakeNoFileEach) {
  const std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  for i in range(1000):\n"
      "    z.writestr('M%04d.%s' % (i, 'TXT' if i % 100 == 0 else 'BIN'),\n"
      "               ('Call our board %d\\r\\n' % i) * 20 if i % 100 == 0 else bytes(range(256)) * 4)\n";
  qt::WriteFile(Host("make.py"), script);
  int rc = 0;
  pt::Sh("python3 " + pt::ShellQuote(Host("make.py")) + " " + pt::ShellQuote(Host("UP/GAME.ZIP")), &rc);
  ASSERT_EQ(rc, 0);
  upload_ = Get("UP/GAME.ZIP");
  const WeighCase c{"many", Kind::Zip, false, 0};
  uint64_t made = dosimpl::FilesMadeForTests();
  const Outcome memory = Run(c, false);
  const uint64_t inMemory = dosimpl::FilesMadeForTests() - made;
  made = dosimpl::FilesMadeForTests();
  const Outcome disk = Run(c, true);
  const uint64_t onDisk = dosimpl::FilesMadeForTests() - made;
  EXPECT_EQ(pt::Lines(memory.screen).size(), 10u);
  EXPECT_EQ(memory.screen, disk.screen);
  EXPECT_EQ(memory.sig, disk.sig);
  EXPECT_LE(inMemory, 4u);
  EXPECT_GE(onDisk, 1000u);
}

}  // namespace
