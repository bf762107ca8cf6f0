// Nested archives: a member that is a ZIP or LZH archive (by its bytes) is opened, the strip
// list works inside it, it is rewritten in scratch space and goes back into the upload in the
// run's one rewrite; bounded in depth and by the run's weighing budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arcsupport/rewrite.h"
#include "lzh/lzh.h"
#include "main/deep.h"
#include "main/nested.h"
#include "main/onerun.h"
#include "main/strip.h"
#include "passes.h"
#include "support/zipdata.h"
#include "zip/zip.h"

namespace {

// "[GAME.ZIP\ADS.TXT] ..... [UNWANTED!]": the path whole, the dots making room; 72 characters.
std::string Nested(const std::string& path, const std::string& verdict) {
  const std::string name = path.size() < 12 ? pt::Left(path, 12) : path;
  return "[" + name + "] " + pt::Dots(72 - static_cast<int>(name.size()) - 4 -
                                      static_cast<int>(verdict.size())) + " " + verdict;
}

const std::string kGame = [] {
  std::string s;
  for (int i = 0; i < 5000; ++i) s += static_cast<char>(i * 37 % 256);
  return s;
}();
const pt::Files kInner = {{"GAME.EXE", kGame}, {"ADS.TXT", "Call the Other BBS!\r\n"},
                          {"NOTE.TXT", "How to play.\r\n"}};

class NestedTest : public pt::DriveTest {
 protected:
  ~NestedTest() override {
    ZipClose();
    LzhClose(PassLzhEngine());
  }
  // An archive of the files made by the peer (zip, or jlha for ext LZH), its bytes.
  std::string Archive(const std::string& ext, const pt::Files& files) {
    const std::string rel = "MAKE" + std::to_string(made_++);
    MkDir(rel);
    const std::string dir = Host(rel);
    const std::string path =
        ext == "LZH" ? pt::MakeLzh(dir, "A.LZH", files) : pt::MakeZip(dir, "A.ZIP", files);
    return qt::ReadFile(path);
  }
  void Upload(const std::string& name, const std::string& bytes) {
    MkDir("UP");
    MkDir("WORK");
    upload_ = name;
    Put("UP/" + name, bytes);
    Put("STRIP.LST", "ADS.TXT\r\n");
  }
  Text DosUpload() const { return Text("D:\\UP\\" + upload_); }
  std::string UploadHost() const { return Host("UP/" + upload_); }
  // The strip pass and the nested pass over the upload, committed; the lines.
  // With deep, deep mode at 90 % too, inside and out, its log in the work directory.
  std::string Run(int levels, uint64_t limit = 0, bool deep = false) {
    StripList list = LoadStripList(Text("D:\\STRIP.LST"));
    const std::string screen = pt::Screen([&] {
      RunRewrite run;
      WeighBudget budget = MakeWeighBudget(limit, DosUpload());
      StripPass(list, DosUpload(), Text("D:\\WORK"), &budget, &run);
      if (deep)
        DeepPass(90, 80, DosUpload(), Text("D:\\WORK"), Text("DEEP.LOG"), &budget, nullptr, &run);
      NestedJob job;
      job.list = &list;
      job.deep = deep;
      job.deletePercent = 90;
      job.logPercent = 80;
      job.log = Text("DEEP.LOG");
      job.work = Text("D:\\WORK");
      job.budget = &budget;
      job.levels = levels;
      NestedPass(job, DosUpload(), run);
      run.CommitAndSay(DosUpload());
    });
    FreeStripList(list);
    return screen;
  }
  // The work directory holds nothing of the run.
  bool WorkEmpty() const { return std::filesystem::is_empty(Host("WORK")); }
  std::string upload_;
  int made_ = 0;
};

// A ZIP, an LZH, and an archive under a name that lies, inside a ZIP or an LZH upload: the inner
// ADS.TXT goes, every other member stays byte for byte, and the peers test both levels clean.
struct InsideCase {
  const char* name;
  const char* outer;   // ZIP or LZH
  const char* inner;   // ZIP or LZH
  const char* member;  // the inner archive's name in the upload
};

const InsideCase kInside[] = {
    {"ZipInZip", "ZIP", "ZIP", "GAME.ZIP"},
    {"LzhInZip", "ZIP", "LZH", "GAME.LZH"},
    {"ZipInLzh", "LZH", "ZIP", "GAME.ZIP"},
    {"LzhNamedText", "ZIP", "LZH", "GAME.TXT"},
};

class Inside : public NestedTest, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(Inside, TheInnerMemberGoesAndTheRestStays) {
  const InsideCase& c = GetParam();
  const std::string inner = Archive(c.inner, kInner);
  Upload(std::string("UP.") + c.outer,
         Archive(c.outer, {{"README.1ST", "Read me first.\r\n"}, {c.member, inner}}));
  EXPECT_EQ(Run(1), pt::CrLfLines({Nested(std::string(c.member) + "\\ADS.TXT", "[UNWANTED!]")}));
  const bool zip = std::string(c.outer) == "ZIP";
  EXPECT_TRUE(zip ? pt::ZipTestsClean(UploadHost()) : pt::LzhTestsClean(UploadHost()));
  int rc = 0;
  pt::Sh("7zz t " + std::string(zip ? "" : "-tlzh ") + pt::ShellQuote(UploadHost()) +
             " >/dev/null 2>&1",
         &rc);
  EXPECT_EQ(rc, 0) << "7zz t";
  const std::vector<std::pair<std::string, std::string>> outer =
      zip ? pt::ZipMembers(UploadHost()) : pt::LzhMembers(UploadHost(), Host("OUTX"));
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0].first, "README.1ST");
  EXPECT_EQ(outer[0].second, "Read me first.\r\n");
  EXPECT_EQ(outer[1].first, c.member);
  // The member put back is an archive of the other two, their bytes as they were.
  const std::string put = Host(std::string("BACK.") + c.inner);
  qt::WriteFile(put, outer[1].second);
  const bool innerZip = std::string(c.inner) == "ZIP";
  EXPECT_TRUE(innerZip ? pt::ZipTestsClean(put) : pt::LzhTestsClean(put));
  const std::vector<std::pair<std::string, std::string>> got =
      innerZip ? pt::ZipMembers(put) : pt::LzhMembers(put, Host("INX"));
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"GAME.EXE", kGame}, {"NOTE.TXT", "How to play.\r\n"}};
  EXPECT_EQ(got, kept);
  EXPECT_TRUE(WorkEmpty());
}

INSTANTIATE_TEST_SUITE_P(Nested, Inside, ::testing::ValuesIn(kInside),
                         [](const auto& i) { return std::string(i.param.name); });

// Inside, the strip list's signatures and deep mode work as they do on the upload: the log
// lines give the upload's name and the member's path, and the learned signature too.
TEST_F(NestedTest, SignaturesAndDeepModeInside) {
  const std::string sig = qt::BinaryData(3000, 4);
  pt::Files inner = kInner;
  inner.emplace_back("SIG.DAT", sig);
  Upload("UP.ZIP", Archive("ZIP", {{"GAME.ZIP", Archive("ZIP", inner)}}));
  Put("STRIP.LST", "ADS.TXT\r\n" + pt::SigLine(sig, "someone's logo") + "\r\n");
  EXPECT_EQ(Run(1, 0, true),
            pt::CrLfLines({Nested("GAME.ZIP\\ADS.TXT", "[UNWANTED!]"),
                           Nested("GAME.ZIP\\SIG.DAT", "[UNWANTED!]"),
                           Nested("GAME.ZIP\\NOTE.TXT", "[100% ASCII, DELETED!]")}));
  EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines({"! UP.ZIP       GAME.ZIP\\NOTE.TXT 100% Ascii"}));
  EXPECT_EQ(Get("WORK/DEEP.SIG"),
            pt::CrLfLines({pt::SigLine("How to play.\r\n", "GAME.ZIP\\NOTE.TXT in UP.ZIP")}));
  qt::WriteFile(Host("BACK.ZIP"), pt::ZipMember(UploadHost(), "GAME.ZIP"));
  EXPECT_EQ(pt::ZipNames(Host("BACK.ZIP")), std::vector<std::string>{"GAME.EXE"});
  EXPECT_TRUE(pt::ZipTestsClean(UploadHost()));
}

// NESTED=0 leaves an inner archive alone, silently.
TEST_F(NestedTest, NoLevelsOpensNothing) {
  Upload("UP.ZIP", Archive("ZIP", {{"GAME.ZIP", Archive("ZIP", kInner)}}));
  const std::string before = qt::ReadFile(UploadHost());
  EXPECT_EQ(Run(0), "");
  EXPECT_TRUE(qt::ReadFile(UploadHost()) == before);
}

// An archive two levels down is opened only when two levels are asked for; its path names it.
TEST_F(NestedTest, TheDepthIsBounded) {
  const std::string b = Archive("ZIP", kInner);
  const std::string a = Archive("ZIP", {{"B.ZIP", b}, {"A.TXT", "level one\r\n"}});
  Upload("UP.ZIP", Archive("ZIP", {{"A.ZIP", a}}));
  const std::string before = qt::ReadFile(UploadHost());
  EXPECT_EQ(Run(1), "");
  EXPECT_TRUE(qt::ReadFile(UploadHost()) == before);
  EXPECT_EQ(Run(2), pt::CrLfLines({Nested("A.ZIP\\B.ZIP\\ADS.TXT", "[UNWANTED!]")}));
  EXPECT_TRUE(pt::ZipTestsClean(UploadHost()));
  qt::WriteFile(Host("A.ZIP"), pt::ZipMember(UploadHost(), "A.ZIP"));
  EXPECT_EQ(pt::ZipNames(Host("A.ZIP")), (std::vector<std::string>{"B.ZIP", "A.TXT"}));
  qt::WriteFile(Host("B.ZIP"), pt::ZipMember(Host("A.ZIP"), "B.ZIP"));
  EXPECT_EQ(pt::ZipNames(Host("B.ZIP")), (std::vector<std::string>{"GAME.EXE", "NOTE.TXT"}));
  EXPECT_TRUE(WorkEmpty());
}

// An inner archive whose member decodes past the run's budget is a bomb: the run is refused,
// with a line, and the upload stays as it came (the outer deletion is not made either).
TEST_F(NestedTest, ANestedBombIsRefused) {
  const std::string bomb =
      Archive("ZIP", {{"ZEROS.BIN", std::string(8u << 20, '\0')}, {"ADS.TXT", "x\r\n"}});
  Upload("UP.ZIP", Archive("ZIP", {{"ADS.TXT", "Call the Other BBS!\r\n"}, {"BOMB.ZIP", bomb}}));
  const std::string before = qt::ReadFile(UploadHost());
  // The line that says the outer member stays gives the refusal as its reason (local screen).
  const std::string reason = "  reason: " + UploadHost() +
                             ": a nested archive reaches the weighing limit (WEIGH_LIMIT), as a "
                             "bomb does, so the run changes nothing";
  EXPECT_EQ(Run(1, 1u << 20), pt::CrLfLines({pt::UnwantedKept("ADS.TXT"), reason,
                                             Nested("BOMB.ZIP", "[WEIGH LIMIT, NOT OPENED!]")}));
  EXPECT_TRUE(qt::ReadFile(UploadHost()) == before);
  EXPECT_TRUE(WorkEmpty());
}

// An inner archive whose own commit fails (its first step, 152) is not put back, the outer run
// has nothing else to change: the inner lines are in their NOT form and their reason names the
// inner commit's failure, not the outer commit's success.
TEST_F(NestedTest, AFailedInnerCommitGivesItsOwnReason) {
  Upload("UP.ZIP", Archive("ZIP", {{"GAME.ZIP", Archive("ZIP", kInner)}}));
  const std::string before = qt::ReadFile(UploadHost());
  RewriteFailStep(1);
  const std::string screen = Run(1);
  RewriteFailStep(0);
  const std::string line = Nested("GAME.ZIP\\ADS.TXT", "[UNWANTED, NOT DELETED!]") + "\r\n";
  ASSERT_EQ(screen.compare(0, line.size(), line), 0) << screen;
  const std::string reason = screen.substr(line.size());
  const std::string cause = "  reason: " + pt::DosCause("device not ready", 152) + ": ";
  EXPECT_EQ(reason.compare(0, cause.size(), cause), 0) << reason;
  EXPECT_NE(reason.find("NEST001.ZIP\r\n"), std::string::npos) << reason;
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 2);
  EXPECT_TRUE(qt::ReadFile(UploadHost()) == before);
  EXPECT_TRUE(WorkEmpty());
}

// An inner archive that fails its test is left as it is, with a line; the rest of the run goes.
TEST_F(NestedTest, ADamagedInnerArchiveIsLeftAsItIs) {
  std::string bad = Archive("ZIP", kInner);
  bad[100] ^= 0x55;  // in the first member's data (its header and name are 38 bytes)
  Upload("UP.ZIP", Archive("ZIP", {{"ADS.TXT", "Call the Other BBS!\r\n"}, {"BAD.ZIP", bad}}));
  EXPECT_EQ(Run(1), pt::CrLfLines({pt::Unwanted("ADS.TXT"),
                                   Nested("BAD.ZIP", "[DAMAGED, NOT OPENED!]")}));
  EXPECT_EQ(pt::ZipNames(UploadHost()), std::vector<std::string>{"BAD.ZIP"});
  EXPECT_TRUE(pt::ZipMember(UploadHost(), "BAD.ZIP") == bad);
  EXPECT_TRUE(WorkEmpty());
}

}  // namespace
