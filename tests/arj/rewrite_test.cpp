// The ARJ engine's rewrites as transactions: a failing disk at any point of a delete or an add
// leaves the archive as it was and nothing beside it; what a killed rewrite left next to the
// archive is recovered or erased as the shared transaction says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arcsupport/rewrite.h"
#include "arj/arj_test_util.h"

namespace arjtest {
namespace {

std::string Sample() {
  return Archive({Stored("ONE.TXT", "first member\r\n"), Stored("TWO.TXT", std::string(5000, 't')),
                  Stored("THREE.TXT", "third\r\n")});
}

enum class Op { Delete, Add };

class ArjFailingDisk : public ArjTest, public ::testing::WithParamInterface<Op> {
 protected:
  uint16_t Run() {
    ArjEngine arc;
    uint16_t rc = ArjOpen(arc, Text("D:\\ARC.ARJ"));
    if (rc == 0)
      rc = GetParam() == Op::Delete ? ArjDeleteMembers(arc, Text("TWO.TXT")) : ArjAddMembers(arc, Text("NEW.TXT"));
    ArjClose(arc);
    return rc;
  }
};

// Every write limit from none up to the whole new archive: each run either fails with the old
// archive untouched and no temporary file left, or succeeds with the new one.
TEST_P(ArjFailingDisk, OldArchiveOrNewOneNeverHalf) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  Put("NEW.TXT", text);
  Put("ARC.ARJ", Sample());
  ASSERT_EQ(Run(), 0);
  const std::string done = Get("ARC.ARJ");
  int failures = 0;
  const long long step = done.size() / 40 + 1;
  for (long long limit = 0; limit <= static_cast<long long>(done.size()); limit += step) {
    Put("ARC.ARJ", Sample());
    DosFailWritesAfter(limit);
    const uint16_t rc = Run();
    DosFailWritesAfter(-1);
    const std::string now = Get("ARC.ARJ");
    if (rc != 0) {
      ++failures;
      EXPECT_TRUE(now == Sample()) << "limit " << limit;
    } else {
      EXPECT_TRUE(now == done) << "limit " << limit;
    }
    EXPECT_FALSE(Exists("ARC.)J(")) << "limit " << limit;
    EXPECT_EQ(DosHeapInUse(), heapBase_) << "limit " << limit;
  }
  EXPECT_GT(failures, 5);
}

INSTANTIATE_TEST_SUITE_P(Ops, ArjFailingDisk, ::testing::Values(Op::Delete, Op::Add));

// Each step of the transaction failing in turn: the archive is the old one or the new one, and
// the old one whenever the failure is reported before the new one took its name.
TEST_F(ArjTest, EveryTransactionStepFailing) {
  Put("ARC.ARJ", Sample());
  for (uint32_t n = 1; n < 20; ++n) {
    Put("ARC.ARJ", Sample());
    RewriteFailStep(n);
    ArjEngine arc;
    uint16_t rc = ArjOpen(arc, Text("D:\\ARC.ARJ"));
    if (rc == 0) rc = ArjDeleteMembers(arc, Text("TWO.TXT"));
    ArjClose(arc);
    const char* step = RewriteFailedStep();
    RewriteFailStep(0);
    const std::string now = Get("ARC.ARJ");
    const std::string expected =
        Archive({Stored("ONE.TXT", "first member\r\n"), Stored("THREE.TXT", "third\r\n")});
    EXPECT_TRUE(now == Sample() || now == expected) << "step " << n << " " << (step ? step : "none");
    // A failure reported leaves the old archive, except the directory's flush after the new
    // archive took the name (the transaction reports it; the new archive stands).
    if (rc != 0 && !(step && std::string(step) == "flush the directory")) {
      EXPECT_TRUE(now == Sample()) << "step " << n;
    }
    if (rc == 0) {
      EXPECT_TRUE(now == expected) << "step " << n;
    }
  }
}

struct RecoverCase {
  const char* what;
  bool archive;          // the archive's name holds the sound archive
  const char* leftover;  // "complete", "cut" or "" (none)
  const char* expected;  // what the archive's name holds afterwards: "old", "new", "" nothing
  bool leftoverAfter;
};

class ArjRecover : public ArjTest, public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(ArjRecover, LeftoversOfAKilledRewrite) {
  const RecoverCase& c = GetParam();
  const std::string old = Sample();
  const std::string fresh = Archive({Stored("ONE.TXT", "first member\r\n")});
  if (c.archive) Put("ARC.ARJ", old);
  const std::string leftover = std::string(c.leftover) == "complete" ? fresh : fresh.substr(0, fresh.size() - 3);
  if (*c.leftover) Put("ARC.)J(", leftover);
  ArjRecoverArchive(Text("D:\\ARC.ARJ"));
  const std::string want = std::string(c.expected) == "old" ? old : std::string(c.expected) == "new" ? fresh : "";
  if (*c.expected)
    EXPECT_TRUE(Exists("ARC.ARJ") && Get("ARC.ARJ") == want) << c.what;
  else
    EXPECT_FALSE(Exists("ARC.ARJ")) << c.what;
  EXPECT_EQ(Exists("ARC.)J("), c.leftoverAfter) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArjRecover,
    ::testing::Values(RecoverCase{"sound archive, complete leftover erased", true, "complete", "old", false},
                      RecoverCase{"sound archive, cut leftover erased", true, "cut", "old", false},
                      // A leftover under the fixed name carries no record that ties it to this
                      // upload: it is kept for the sysop, never taken back nor erased.
                      RecoverCase{"missing archive, complete untied leftover kept", false, "complete", "",
                                  true},
                      RecoverCase{"missing archive, cut leftover kept", false, "cut", "", true}));

}  // namespace
}  // namespace arjtest
