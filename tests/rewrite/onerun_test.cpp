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
