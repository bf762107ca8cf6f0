// A whole run (strip, deep and add) rewrites the upload once: its flushes are the one new
// archive's, its side record's and the directory's, and a kill at any of them leaves the upload
// whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "rewrite/rewrite.h"

namespace {

using rt::Kind;

class OneRun : public ::testing::TestWithParam<Kind> {};

// Held at the n-th flush of the run and killed: the first is the new archive's and the second
// its side record's (the upload then is byte for byte as it came), the third the directory's
// after the rename (the upload is the processed archive), and there is no fourth: the run ends
// unheld, its job done. A rewrite per pass would flush three times each.
TEST_P(OneRun, OneRewritesFlushesAndAKillAtAnyLeavesTheUploadWhole) {
  const Kind k = GetParam();
  rt::RunBoard b(k);
  const rt::Upload u = rt::GameUpload(200000);
  rt::MakeArchive(k, b.UpDir(), b.UploadName(), u.files);
  const std::string original = qt::ReadFile(b.UploadHost());
  const std::string scratch = b.Host("SCRATCH");
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    qt::WriteFile(b.UploadHost(), original);
    bool held = false;
    qt::RunResult r = rt::RunHeldThenSignalled(qt::BinPath("quillet"), b.NodeRun(),
                                               "fsync:" + std::to_string(n), SIGKILL, &held);
    if (n == 4) {
      EXPECT_FALSE(held) << "a fourth flush";
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      rt::ExpectProcessed(b, u, scratch);
      break;
    }
    ASSERT_TRUE(held) << r.out << r.err;
    EXPECT_TRUE(rt::TestsClean(k, b.UploadHost()));
    if (n < 3) {
      EXPECT_TRUE(qt::ReadFile(b.UploadHost()) == original) << "changed before its flush";
      // Nothing was said of a change that is not on the disk.
      EXPECT_EQ(r.out.find("UNWANTED!"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("DELETED!"), std::string::npos) << r.out;
    } else {
      // The new archive holds the name (its record, tied to nothing now, is left for the next
      // run to erase).
      EXPECT_FALSE(qt::ReadFile(b.UploadHost()) == original) << "not the processed archive";
    }
    // A second run finishes the job (the leftovers of the first recovered or erased).
    qt::RunResult second = qt::Run(qt::BinPath("quillet"), b.NodeRun());
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    rt::ExpectProcessed(b, u, scratch);
    EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OneRun, ::testing::Values(Kind::Zip, Kind::Lzh, Kind::Arj),
                         [](const auto& i) { return std::string(rt::Ext(i.param)); });

}  // namespace

namespace {

// With NESTED=1 a member archive is rewritten in scratch space first (its own flushes), then
// the upload once: a kill at any flush leaves the upload whole, byte for byte as it came until
// the upload's own new archive takes its name, and nothing but the upload beside it once a
// second run is done; the work directory keeps nothing of either run.
TEST(OneRunNested, AKillAtAnyFlushLeavesTheUploadWhole) {
  const Kind k = Kind::Zip;
  rt::RunBoard b(k);
  qt::TempDir t;
  const pt::Files files = {{"OTHERBBS.TXT", "Call THE OTHER BBS!\r\n"},
                           {"MAP.DAT", rt::RandomBytes(50000, 3)}};
  const std::string inner = qt::ReadFile(pt::MakeZip(t.path(), "IN.ZIP", files));
  rt::Upload u = rt::GameUpload(200000);
  u.files.emplace_back("DISK1.ZIP", inner);
  rt::MakeArchive(k, b.UpDir(), b.UploadName(), u.files);
  const std::string original = qt::ReadFile(b.UploadHost());
  qt::RunOptions o = b.NodeRun();
  o.env["NESTED"] = "1";
  std::vector<std::string> seen;
  bool ended = false;
  for (int n = 1; n <= 12 && !ended; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    qt::WriteFile(b.UploadHost(), original);
    bool held = false;
    qt::RunResult r = rt::RunHeldThenSignalled(qt::BinPath("quillet"), o,
                                               "fsync:" + std::to_string(n), SIGKILL, &held);
    if (!held) {
      ended = true;
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("[DISK1.ZIP\\OTHERBBS.TXT]"), std::string::npos) << r.out;
      break;
    }
    EXPECT_TRUE(rt::TestsClean(k, b.UploadHost())) << "the upload is not whole after the kill";
    seen.push_back(qt::ReadFile(b.UploadHost()) == original ? "original" : "processed");
    // A second run finishes the job.
    qt::RunResult second = qt::Run(qt::BinPath("quillet"), o);
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(rt::TestsClean(k, b.UploadHost()));
    EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
    for (const std::string& e : rt::Entries(b.Host("WORK")))
      EXPECT_EQ(e.rfind("QUILLET.", 0), std::string::npos) << e << " left in the work directory";
  }
  EXPECT_TRUE(ended);
  // The inner archive's three flushes and the upload's first two leave the upload as it came;
  // only the last (the directory's, after the rename) sees it processed.
  EXPECT_EQ(seen, (std::vector<std::string>{"original", "original", "original", "original",
                                            "original", "processed"}));
}

}  // namespace
