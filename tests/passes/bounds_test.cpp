// The bounds of the passes that read member data: an upload whose members share bytes (a ZIP
// bomb of central records pointing into one member) is weighed not at all, and what one run
// writes while weighing is bounded by its budget. Either way the deep pass says so in one line
// and one log line, deletes nothing and leaves the upload byte for byte as it came; what was
// written is counted by the kernel (the process's own write count), not by the code tested.
// Members weighed from the decoder's output reach no disk: there the kernel's count shows that
// nothing was written, and the host layer's count (what the budget takes) what was decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "main/deep.h"
#include "main/strip.h"
#include "passes.h"
#include "support/zipdata.h"

namespace {

using pt::Files;

// The bytes this process has handed to write(2) and its kin so far.
uint64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  ADD_FAILURE() << "no wchar in /proc/self/io";
  return 0;
}

// A result line with a verdict and no share, from the layout: 72 characters in all.
std::string Stopped(const std::string& name, const std::string& verdict) {
  return "[" + pt::Left(name, 12) + "] " + pt::Dots(static_cast<int>(72 - 16 - verdict.size())) + " " + verdict;
}
std::string WeighLimitLine(const std::string& name) { return Stopped(name, "[WEIGH LIMIT, NOT WEIGHED!]"); }
std::string OverlappedLine(const std::string& name) { return Stopped(name, "[OVERLAPPED, NOT WEIGHED!]"); }
std::string LimitLog(const std::string& upload, const std::string& member, uint64_t limit) {
  return "? " + pt::Left(upload, 12) + " " + pt::Left(member, 12) + " weigh limit of " + std::to_string(limit) +
         " bytes reached, nothing deleted";
}

enum class Kind { Zip, Lzh };

class BoundsTest : public pt::DriveTest {
 protected:
  BoundsTest() {
    MkDir("UP");
    MkDir("WORK");
    MkDir("NODE");
    EXPECT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
  }
  static std::string Upload(Kind k) { return k == Kind::Zip ? "GAME.ZIP" : "GAME.LZH"; }
  std::string Make(Kind k, const Files& files) {
    return k == Kind::Zip ? pt::MakeZip(Host("UP"), Upload(k), files) : pt::MakeLzh(Host("UP"), Upload(k), files);
  }
  // The deep pass (deletes at 90 %, logs above 40 %) with a budget of limit bytes (0: the
  // default); *written gets what the process wrote meanwhile.
  std::string Deep(const std::string& upload, uint64_t limit, uint64_t* written) {
    const uint64_t before = BytesWritten();
    const std::string screen = pt::Screen([&] {
      WeighBudget budget = MakeWeighBudget(limit, Text(upload));
      DeepPass(90, 40, Text(upload), Text("D:\\WORK"), Text("DEEP.LOG"), &budget);
    });
    *written = BytesWritten() - before;
    return screen;
  }
  std::set<std::string> WorkFiles() const {
    std::set<std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(Host("WORK"))) s.insert(e.path().filename().string());
    return s;
  }
};

// One stored megabyte of text under 50 central records: weighed, every record would make
// another megabyte copy (50 MB written for a 1 MB upload). The members share bytes, so none is
// weighed: one line for the upload, one log line, the upload as it came, and next to nothing
// written. Info-ZIP's unzip refuses the same archive.
TEST_F(BoundsTest, OverlappingMembersAreNotWeighed) {
  const std::string bomb = qt::OverlapBomb(pt::ShareBytes(100, 10000), 50);
  Put("UP/GAME.ZIP", bomb);
  EXPECT_FALSE(pt::ZipTestsClean(Host("UP/GAME.ZIP")));
  uint64_t written = 0;
  EXPECT_EQ(Deep("D:\\UP\\GAME.ZIP", 0, &written), pt::CrLfLines({OverlappedLine("GAME.ZIP")}));
  EXPECT_LT(written, 64u << 10);
  EXPECT_TRUE(Get("UP/GAME.ZIP") == bomb);
  EXPECT_EQ(Get("WORK/DEEP.LOG"), "? GAME.ZIP                  members overlap, nothing weighed\r\n");
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"DEEP.LOG"});
}

// The strip pass matches ZIP members by their central records and reads no member data: over
// the same bomb, with the member's contents listed, every record is unwanted, and the delete
// refuses the damaged archive as every rewrite does. Nothing is copied, the upload stays.
TEST_F(BoundsTest, TheStripPassReadsNoDataOfAnOverlappingUpload) {
  const std::string data = pt::ShareBytes(100, 10000);
  const std::string bomb = qt::OverlapBomb(data, 50);
  Put("UP/GAME.ZIP", bomb);
  Put("STRIP.LST", pt::SigLine(data) + "\r\n");
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "M%04d.BIN", i);
    lines.push_back(pt::UnwantedKept(n));
    lines.push_back(pt::Reason(pt::EngineCause(9964), Host("UP/GAME.ZIP")));
  }
  const uint64_t before = BytesWritten();
  const std::string screen =
      pt::Screen([&] { StripPass(list, Text("D:\\UP\\GAME.ZIP"), Text("D:\\WORK")); });
  EXPECT_LT(BytesWritten() - before, 64u << 10);
  EXPECT_EQ(screen, pt::CrLfLines(lines));
  EXPECT_TRUE(Get("UP/GAME.ZIP") == bomb);
  EXPECT_TRUE(WorkFiles().empty());
  FreeStripList(list);
}

// Four members of known size and share, weighed under budgets around their sizes: the
// weighing stops at the first member whose copy runs into the limit. Cut short, the pass deletes
// nothing (a member at the delete percentage weighed before says NOT DELETED) and the upload
// stays byte for byte; a budget that takes every copy exactly is not reached.
struct LimitCase {
  const char* name;
  int sized;     // the limit is the sizes of this many members, from the first,
  int64_t extra;  // and these bytes more (or less)
  int fits;      // members whose copies fit (4: all)
};

class WeighLimit : public BoundsTest, public ::testing::WithParamInterface<std::tuple<Kind, LimitCase>> {};

TEST_P(WeighLimit, TheWeighingStopsBeforeTheMemberThatDoesNotFit) {
  const auto [kind, c] = GetParam();
  const Files files = {{"AD.TXT", pt::ShareBytes(100, 200)},
                       {"HALF.DAT", pt::ShareBytes(50, 200)},
                       {"BIN.EXE", pt::ShareBytes(0, 200)},
                       {"LAST.TXT", pt::ShareBytes(100, 150)}};
  const std::string arc = Make(kind, files);
  const std::string before = qt::ReadFile(arc);
  uint64_t limit = 0;
  for (int i = 0; i < c.sized; ++i) limit += files[static_cast<size_t>(i)].second.size();
  limit = static_cast<uint64_t>(static_cast<int64_t>(limit) + c.extra);
  uint64_t written = 0;
  const std::string upload = "D:\\UP\\" + Upload(kind);
  const std::string screen = Deep(upload, limit, &written);
  EXPECT_LE(written, limit + (16u << 10));  // the copies, and a few lines of screen and log
  // Each member's line and log line when it is weighed and the pass cut short (BIN.EXE, at 0 %,
  // has none).
  const std::vector<std::string> allLines = {pt::NotDeleted("AD.TXT", 100), pt::Logged("HALF.DAT", 50), ""};
  const std::vector<std::string> allLog = {pt::LogLine(false, Upload(kind), "AD.TXT", 100),
                                           pt::LogLine(false, Upload(kind), "HALF.DAT", 50), ""};
  if (c.fits == 4) {
    EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("AD.TXT", 100), pt::Logged("HALF.DAT", 50),
                                     pt::Deleted("LAST.TXT", 100)}));
    EXPECT_FALSE(qt::ReadFile(arc) == before);
    return;
  }
  std::vector<std::string> lines, log;
  for (int i = 0; i < c.fits; ++i) {
    if (!allLines[static_cast<size_t>(i)].empty()) lines.push_back(allLines[static_cast<size_t>(i)]);
    // A pass cut short deletes nothing, and the line after a NOT DELETED says so.
    if (i == 0) lines.push_back(pt::CutShortReason(Host("UP/" + Upload(kind))));
    if (!allLog[static_cast<size_t>(i)].empty()) log.push_back(allLog[static_cast<size_t>(i)]);
  }
  const std::string stop = files[static_cast<size_t>(c.fits)].first;
  lines.push_back(WeighLimitLine(stop));
  log.push_back(LimitLog(Upload(kind), stop, limit));
  EXPECT_EQ(screen, pt::CrLfLines(lines));
  EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines(log));
  EXPECT_TRUE(qt::ReadFile(arc) == before);
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"DEEP.LOG"});
}

const LimitCase kLimitCases[] = {
    {"NoRoomForTheFirst", 1, -1, 0},
    {"TwoFitTheThirdIsShortByOne", 3, -1, 2},
    {"ThreeFitWithRoomToSpare", 3, 100, 3},
    {"EveryCopyExactly", 4, 0, 4},
};

INSTANTIATE_TEST_SUITE_P(Budgets, WeighLimit,
                         ::testing::Combine(::testing::Values(Kind::Zip, Kind::Lzh), ::testing::ValuesIn(kLimitCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Kind::Zip ? "Zip_" : "Lzh_") +
                                  std::get<1>(info.param).name;
                         });

// A ratio bomb without overlap: twenty members of 4 MiB of zeros, deflated to a few KiB each
// (an upload of about 80 KiB that decodes to 80 MiB). The default budget of such a small upload
// is 64 MiB: sixteen copies fit, the seventeenth has no room left.
TEST_F(BoundsTest, TheDefaultBudgetStopsARatioBomb) {
  const std::string src = Host("src");
  qt::WriteFile(src + "/Z00.BIN", std::string(4u << 20, '\0'));
  std::string names = " Z00.BIN";
  for (int i = 1; i < 20; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "Z%02d.BIN", i);
    std::filesystem::create_symlink("Z00.BIN", src + "/" + n);
    names += std::string(" ") + n;
  }
  int rc = 0;
  qt::Sh("cd " + qt::ShellQuote(src) + " && zip -q -9 -X ../UP/GAME.ZIP" + names, &rc);
  ASSERT_EQ(rc, 0);
  std::filesystem::remove_all(src);
  const std::string before = Get("UP/GAME.ZIP");
  ASSERT_LT(before.size() * kWeighLimitTimes, kWeighLimitFloor);
  // Weighed from copies on the disk, the kernel counts the copies' bytes; weighed from the
  // decoder's output, none reaches the disk and the layer's count (which the budget takes)
  // holds them.
  for (const bool onDisk : {true, false}) {
    SCOPED_TRACE(onDisk);
    DeepWeighOnDiskForTests(onDisk);
    uint64_t written = 0;
    const uint64_t counted = DosBytesWritten();
    EXPECT_EQ(Deep("D:\\UP\\GAME.ZIP", 0, &written), pt::CrLfLines({WeighLimitLine("Z16.BIN")}));
    DeepWeighOnDiskForTests(false);
    const uint64_t weighed = onDisk ? written : DosBytesWritten() - counted;
    if (!onDisk) {
      EXPECT_LT(written, 64u << 10);
    }
    EXPECT_LE(weighed, kWeighLimitFloor + (16u << 10));
    EXPECT_GE(weighed, kWeighLimitFloor);  // the sixteen members were decoded and weighed
    EXPECT_TRUE(Get("UP/GAME.ZIP") == before);
    EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines({LimitLog("GAME.ZIP", "Z16.BIN", kWeighLimitFloor)}));
    std::filesystem::remove(Host("WORK/DEEP.LOG"));
  }
}

// One member that declares 4 GiB - 1 bytes, its data 4 MiB of zeros deflated, under a budget
// of 1 MiB: its copy stops at the budget (the declared size is no bound here), is erased
// unweighed, and the weighing ends there; the member after it is not weighed either.
TEST_F(BoundsTest, ACopyStopsAtTheBudgetWhateverTheMemberDeclares) {
  const std::string src = Host("src");
  qt::WriteFile(src + "/HUGE.DAT", std::string(4u << 20, '\0'));
  qt::WriteFile(src + "/AD.TXT", "Call our board!\r\n");
  int rc = 0;
  qt::Sh("cd " + qt::ShellQuote(src) + " && zip -q -9 -X ../UP/GAME.ZIP HUGE.DAT AD.TXT", &rc);
  ASSERT_EQ(rc, 0);
  std::filesystem::remove_all(src);
  std::string bytes = Get("UP/GAME.ZIP");
  pt::FirstZipMember(bytes).UncompressedSize(0xFFFFFFFFu);
  Put("UP/GAME.ZIP", bytes);
  for (const bool onDisk : {true, false}) {
    SCOPED_TRACE(onDisk);
    DeepWeighOnDiskForTests(onDisk);
    uint64_t written = 0;
    const uint64_t counted = DosBytesWritten();
    EXPECT_EQ(Deep("D:\\UP\\GAME.ZIP", 1u << 20, &written), pt::CrLfLines({WeighLimitLine("HUGE.DAT")}));
    DeepWeighOnDiskForTests(false);
    const uint64_t weighed = onDisk ? written : DosBytesWritten() - counted;
    if (!onDisk) {
      EXPECT_LT(written, 64u << 10);
    }
    EXPECT_LE(weighed, (1u << 20) + (16u << 10));
    EXPECT_GE(weighed, 1u << 20);
    EXPECT_TRUE(Get("UP/GAME.ZIP") == bytes);
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"DEEP.LOG"});
    std::filesystem::remove(Host("WORK/DEEP.LOG"));
  }
}

// The strip pass's copies of LZH members (for their CRC-32) count against the same budget:
// three members of one listed size, the last one's contents listed. With room for all three
// copies the last is found and goes; with room for one, the second gets the line and the last
// is not matched (nor deleted).
TEST_F(BoundsTest, TheStripPassCopiesCountAgainstTheBudget) {
  const std::string ad = pt::ShareBytes(98, 100), a(ad.size(), 'a'), b(ad.size(), 'b');
  Put("STRIP.LST", pt::SigLine(ad, "an advertisement") + "\r\n");
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  struct Case {
    uint64_t limit;
    std::vector<std::string> lines;
    std::vector<std::string> kept;
  } cases[] = {
      {3 * ad.size(), {pt::Unwanted("AD.TXT")}, {"A.TXT", "B.TXT"}},
      {2 * ad.size() - 1, {WeighLimitLine("B.TXT")}, {"A.TXT", "B.TXT", "AD.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string arc = pt::MakeLzh(Host("UP"), "GAME.LZH", {{"A.TXT", a}, {"B.TXT", b}, {"AD.TXT", ad}});
    const uint64_t before = BytesWritten();
    const std::string screen = pt::Screen([&] {
      WeighBudget budget = MakeWeighBudget(c.limit, Text("D:\\UP\\GAME.LZH"));
      StripPass(list, Text("D:\\UP\\GAME.LZH"), Text("D:\\WORK"), &budget);
    });
    const uint64_t written = BytesWritten() - before;
    EXPECT_EQ(screen, pt::CrLfLines(c.lines));
    EXPECT_EQ(pt::LzhNames(arc), c.kept);
    // (A delete's rewrite writes the new archive too: only a pass that deletes nothing counts.)
    if (c.kept.size() == 3) {
      EXPECT_LE(written, c.limit + (16u << 10));
    }
    EXPECT_TRUE(WorkFiles().empty());
    std::filesystem::remove(arc);
  }
  FreeStripList(list);
}

}  // namespace
