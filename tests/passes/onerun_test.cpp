// One rewrite per run: the strip, deep, description and advertisement passes of one run change
// the upload in one transaction (one new archive, one flush of it and one of its directory),
// and the lines come after it, each saying what the commit did.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "arcsupport/rewrite.h"
#include "lzh/lzh.h"
#include "main/advert.h"
#include "main/deep.h"
#include "main/describe.h"
#include "main/onerun.h"
#include "main/strip.h"
#include "passes.h"
#include "zip/zip.h"

namespace {

enum class Kind { Zip, Lzh, Arj };

std::string Ext(Kind k) { return k == Kind::Zip ? "ZIP" : k == Kind::Lzh ? "LZH" : "ARJ"; }

// "[NAME        ] ..... [VERDICT]", 72 characters.
std::string Result(const std::string& name, const std::string& verdict) {
  const int dots = 72 - 16 - static_cast<int>(verdict.size());
  return "[" + pt::Left(name, 12) + "] " + pt::Dots(dots) + " " + verdict;
}

const std::string kBinary = [] {
  std::string s;
  for (int i = 0; i < 6000; ++i) s += static_cast<char>(i * 37 % 256);
  return s;
}();
const std::string kDiz = "Cool Game v1.2\r\nUploaded to Other BBS\r\n";
const std::string kCleanDiz = "Cool Game v1.2\r\n";
const std::string kAd = "Uploaded to The Board, call 555-0100\r\n";

class OneRewrite : public pt::DriveTest, public ::testing::WithParamInterface<Kind> {
 protected:
  ~OneRewrite() override {
    RewriteFailStep(0);
    ZipClose();
    LzhClose(PassLzhEngine());
  }
  Kind k() const { return GetParam(); }
  std::string Name() const { return "GAME." + Ext(k()); }
  std::string Upload() const { return Host("UP/" + Name()); }
  Text DosUpload() const { return Text("D:\\UP\\" + Name()); }
  // A game, another board's advertisement (on the strip list), a text the deep pass deletes and
  // a description with another board's line.
  void Make() {
    pt::Sh("rm -rf " + pt::ShellQuote(Host("UP")) + " " + pt::ShellQuote(Host("WORK")));
    MkDir("UP");
    MkDir("WORK");
    const pt::Files files = {{"GAME.EXE", kBinary},
                             {"ADS.TXT", "Call the Other BBS!\r\n"},
                             {"README.TXT", "Plain text to read, all of it.\r\n"},
                             {"FILE_ID.DIZ", kDiz}};
    if (k() == Kind::Zip) pt::MakeZip(Host("UP"), Name(), files);
    if (k() == Kind::Lzh) pt::MakeLzh(Host("UP"), Name(), files);
    if (k() == Kind::Arj) pt::MakeArj(Host("UP"), Name(), files);
    Put("STRIP.LST", "ADS.TXT\r\n~other bbs\r\n");
    Put("AD.TXT", kAd);
  }
  std::vector<std::string> Names() const {
    if (k() == Kind::Zip) return pt::ZipNames(Upload());
    if (k() == Kind::Lzh) return pt::LzhNames(Upload());
    return pt::ArjNames(Upload());
  }
  bool TestsClean() const {
    if (k() == Kind::Zip) return pt::ZipTestsClean(Upload());
    if (k() == Kind::Lzh) return pt::LzhTestsClean(Upload());
    return pt::ArjTestsClean(Upload());
  }
  // Every member's bytes as 7-Zip extracts them.
  std::map<std::string, std::string> Members() const {
    const std::string out = Host("OUT");
    pt::Sh("rm -rf " + pt::ShellQuote(out) + " && mkdir -p " + pt::ShellQuote(out) + " && cd " +
           pt::ShellQuote(out) + " && 7zz x -y " + std::string(k() == Kind::Lzh ? "-tlzh " : "") +
           pt::ShellQuote(Upload()) + " >/dev/null 2>&1");
    std::map<std::string, std::string> m;
    for (const std::string& n : Names()) m[n] = qt::ReadFile(out + "/" + n);
    return m;
  }
  // The whole run over the upload: strip list, deep mode at 90 %, the description updated,
  // the advertisement added; its lines.
  std::string Run(uint32_t* rewrites = nullptr) {
    StripList list = LoadStripList(Text("D:\\STRIP.LST"));
    const uint32_t before = RunRewrite::RewritesMade();
    const std::string screen = pt::Screen([&] {
      RunRewrite run;
      WeighBudget budget = MakeWeighBudget(0, DosUpload());
      StripPass(list, DosUpload(), Text("D:\\WORK"), &budget, &run);
      DeepPass(90, 80, DosUpload(), Text("D:\\WORK"), Text("D:\\WORK\\DEEP.LOG"), &budget, nullptr,
               &run);
      DescriptionPass(&list, DosUpload(), Text("D:\\WORK"), "", true, &budget, &run);
      InsertAdvert(Text("D:\\AD.TXT"), DosUpload(), {}, &run);
      run.CommitAndSay(DosUpload());
    });
    if (rewrites) *rewrites = RunRewrite::RewritesMade() - before;
    FreeStripList(list);
    return screen;
  }
};

const std::vector<std::string> kDone = {
    pt::Unwanted("ADS.TXT"), pt::Deleted("README.TXT", 100),
    Result("FILE_ID.DIZ", "[DESCRIPTION UPDATED!]"), pt::Added("AD.TXT")};
const std::vector<std::string> kNotDone = {
    pt::UnwantedKept("ADS.TXT"), pt::NotDeleted("README.TXT", 100),
    Result("FILE_ID.DIZ", "[DESCRIPTION CLEANED, NOT UPDATED!]"), pt::NotAdded("AD.TXT")};

// Four passes change the upload; one rewrite makes every change, the deep pass does not weigh
// the member the strip pass drops (no line for it), the description is replaced where it stood
// and the advertisement follows the kept members.
TEST_P(OneRewrite, EveryPassInOneRewrite) {
  Make();
  const std::string game = k() == Kind::Zip ? pt::ZipMember(Upload(), "GAME.EXE") : kBinary;
  uint32_t rewrites = 0;
  EXPECT_EQ(Run(&rewrites), pt::CrLfLines(kDone));
  EXPECT_EQ(rewrites, 1u);
  std::vector<std::string> names = Names();
  // The LZH engine places an added member as its add does (in name order).
  if (k() == Kind::Lzh) std::sort(names.begin(), names.end());
  const std::vector<std::string> want =
      k() == Kind::Lzh ? std::vector<std::string>{"AD.TXT", "FILE_ID.DIZ", "GAME.EXE"}
                       : std::vector<std::string>{"GAME.EXE", "FILE_ID.DIZ", "AD.TXT"};
  EXPECT_EQ(names, want);
  EXPECT_TRUE(TestsClean());
  const std::map<std::string, std::string> m = Members();
  EXPECT_TRUE(m.at("GAME.EXE") == game);
  EXPECT_EQ(m.at("FILE_ID.DIZ"), kCleanDiz);
  EXPECT_EQ(m.at("AD.TXT"), kAd);
  EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines({pt::LogLine(true, Name(), "README.TXT", 100)}));
  // Nothing of the run is left in the work directory but the log, the learned signature and
  // the description.
  std::vector<std::string> work;
  for (const auto& e : std::filesystem::directory_iterator(Host("WORK")))
    work.push_back(e.path().filename().string());
  std::sort(work.begin(), work.end());
  EXPECT_EQ(work, (std::vector<std::string>{"DEEP.LOG", "DEEP.SIG", "FILE_ID.DIZ"}));
}

// Each step of the transaction failed in turn: every step is met once in the whole run (one
// new archive, one flush of it, one of the directory), and a failure before the new archive
// takes the upload's name leaves the upload byte for byte, every line in its NOT form.
TEST_P(OneRewrite, EachStepFailedLeavesTheUploadAndSaysSo) {
  std::vector<std::string> failed;
  bool finished = false;
  for (uint32_t n = 1; n < 40 && !finished; ++n) {
    Make();
    const std::string original = qt::ReadFile(Upload());
    RewriteFailStep(n);
    const std::string screen = Run();
    const char* step = RewriteFailedStep();
    RewriteFailStep(0);
    if (!step) {
      finished = true;
      EXPECT_EQ(screen, pt::CrLfLines(kDone));
      break;
    }
    failed.push_back(step);
    const std::string s(step);
    SCOPED_TRACE(s);
    if (s == "flush the directory" || s == "erase the side record") continue;  // after the rename
    // Each NOT line with its reason on the local screen: the failed step's error.
    std::vector<std::string> shown;
    for (const std::string& line : kNotDone) {
      shown.push_back(line);
      shown.push_back(pt::Reason(pt::DosCause("device not ready", 152), Upload()));
    }
    EXPECT_EQ(screen, pt::CrLfLines(shown));
    EXPECT_TRUE(qt::ReadFile(Upload()) == original);
    // Nothing was deleted: the log says so, and no learned file is left.
    EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines({pt::LogLine(false, Name(), "README.TXT", 100)}));
    EXPECT_FALSE(Exists("WORK/DEEP.SIG"));
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "create the new archive"), 1);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "flush the new archive"), 1);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "flush the directory"), 1);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "put the new archive in place"), 1);
}

// The reason of a NOT line is the status of the commit it reports, whatever the engines did
// after it: a failed open (2) and then one that went through (0) before the lines are said
// change neither the line nor its reason (the failed step's 152).
TEST_P(OneRewrite, TheReasonIsTheCommitsStatusNotALaterOperations) {
  Make();
  pt::MakeZip(Host("UP"), "OTHER.ZIP", {{"A.TXT", "a\r\n"}});
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  uint16_t missing = 0, other = 1;
  const std::string screen = pt::Screen([&] {
    RunRewrite run;
    WeighBudget budget = MakeWeighBudget(0, DosUpload());
    StripPass(list, DosUpload(), Text("D:\\WORK"), &budget, &run);
    RewriteFailStep(1);
    const bool committed = run.Commit(DosUpload());
    RewriteFailStep(0);
    ZipEngine z;
    missing = ZipOpen(z, Text("D:\\UP\\NONE.ZIP"));
    ZipClose(z);
    other = ZipOpen(z, Text("D:\\UP\\OTHER.ZIP"));
    ZipClose(z);
    run.Finish(committed);
  });
  FreeStripList(list);
  EXPECT_EQ(missing, kDosFileNotFound);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(screen, pt::CrLfLines({pt::UnwantedKept("ADS.TXT"),
                                   pt::Reason(pt::DosCause("device not ready", 152), Upload())}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OneRewrite, ::testing::Values(Kind::Zip, Kind::Lzh, Kind::Arj),
                         [](const auto& i) { return Ext(i.param); });

}  // namespace
