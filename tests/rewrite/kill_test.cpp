// Whole runs (strip, deep and add) over a large upload killed at random moments, each followed by
// a second run: after every kill the upload's name holds an archive that the peer tests clean
// (after a SIGTERM or SIGHUP nothing else is next to it), and after every second run every kept member is there with its bytes, the deleted members
// are gone and nothing is left next to the upload.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "rewrite/rewrite.h"

namespace {

using rt::Kind;

// Megabytes of binary members: every rewrite copies them and flushes them to the disk.
constexpr size_t kBinaryBytes = 8u << 20;
// Trials per case; more (up to kMaxTrials) while fewer than kInside kills have landed inside a
// rewrite, so that a run of unlucky moments on a loaded machine does not leave the rewrites
// untried.
constexpr int kTrials = 24;
constexpr int kMaxTrials = 96;
constexpr int kInside = 4;

struct KillCase {
  Kind kind;
  int sig;
  const char* name;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << rt::Ext(c.kind) << " " << c.name; }

class KillTrials : public ::testing::TestWithParam<KillCase> {};

// The work directory emptied and the upload as it was uploaded, for the next trial.
void Reset(const rt::RunBoard& b, const std::string& original) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(b.Host("WORK"), ec))
    std::filesystem::remove_all(e.path(), ec);
  qt::WriteFile(b.UploadHost(), original);
}

TEST_P(KillTrials, TheUploadStaysWholeAndASecondRunFinishesTheJob) {
  const KillCase c = GetParam();
  rt::RunBoard b(c.kind);
  const rt::Upload u = rt::GameUpload(kBinaryBytes);
  rt::MakeArchive(c.kind, b.UpDir(), b.UploadName(), u.files);
  const std::string original = qt::ReadFile(b.UploadHost());
  ASSERT_GT(original.size(), kBinaryBytes);
  const std::string scratch = b.Host("SCRATCH");
  // Whole runs first, of a local log-on: that they do the job, and how long one takes (the
  // shortest of three, the first being slowed by a cold cache), over which the kills are spread.
  auto length = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    Reset(b, original);
    const auto t0 = std::chrono::steady_clock::now();
    qt::RunResult whole = qt::Run(qt::BinPath("quillet"), b.NodeRun());
    length = std::min(length, std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  }
  rt::ExpectProcessed(b, u, scratch);

  // SIGTERM and SIGHUP come the way a door time-out sends them, to a run with a caller on the
  // serial line (the run stops at a safe point, or the door's handler gives the port its
  // settings back and the signal ends the run); SIGKILL to a local log-on.
  const bool line = c.sig != SIGKILL;
  if (line) {
    b.board.sxdoor.baudRate = 2400;
    b.board.WriteSxdoor();
  }
  auto run = [&](qt::Pty& pty) {
    qt::RunOptions o = b.NodeRun();
    if (line) {
      o.env["DOSCOM1"] = pty.slaveName;
      o.lineFd = pty.master;
    }
    return o;
  };

  std::mt19937 random(static_cast<unsigned>(1000 * c.sig + static_cast<int>(c.kind)));
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
  // The latest moment a kill is sent at. A run that finished before its kill came shows the
  // runs end sooner than that: later moments would only find finished runs, and the run's one
  // rewrite comes at its end, so the moments are drawn up to that run's length from then on
  // (never below a quarter of the first runs' shortest).
  long long latest = micros + micros / 10;
  int insideRewrite = 0, elsewhere = 0, finished = 0, trials = 0;
  for (; trials < kMaxTrials && (trials < kTrials || insideRewrite < kInside); ++trials) {
    const int trial = trials;
    SCOPED_TRACE("trial " + std::to_string(trial));
    Reset(b, original);
    qt::Pty pty;
    qt::RunOptions o = run(pty);
    qt::Child child = qt::Spawn(qt::BinPath("quillet"), o);
    std::uniform_int_distribution<long long> moment(0, latest);
    const long long at = moment(random);
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    kill(child.pid, c.sig);
    qt::RunResult killed = qt::Collect(child, o);
    ASSERT_FALSE(killed.timedOut);
    if (killed.exitCode == 0) {
      ++finished;
      latest = std::max(static_cast<long long>(micros) / 4, std::min(latest, at));
    } else if (c.sig == SIGKILL) {
      EXPECT_EQ(killed.exitCode, -1) << killed.out << killed.err;
      // A new archive that was being written when the signal came is still next to the upload,
      // under the run's own name, with or without its record; nothing else is.
      EXPECT_TRUE(rt::OnlyOneRunsOwnLeftovers(c.kind, b.UpDir(), b.UploadName()));
      if (rt::Entries(b.UpDir()).size() > 1)
        ++insideRewrite;
      else
        ++elsewhere;
    } else {
      // A signal that comes while a rewrite (or the deep pass's scratch work) is under way is
      // acted on at the next safe point: the run says so and ends with 128 + the signal's
      // number. At any other moment the run ends at once, through the door's handling. Either
      // way nothing of a rewrite is left next to the upload.
      if (killed.exitCode == 128 + c.sig) {
        EXPECT_NE(killed.out.find(std::string("** ERROR ** Run stopped by ") + c.name + "\r\n"), std::string::npos)
            << killed.out;
        ++insideRewrite;
      } else {
        EXPECT_EQ(killed.exitCode, -1) << killed.out << killed.err;
        ++elsewhere;
      }
      EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
    }
    ASSERT_TRUE(rt::TestsClean(c.kind, b.UploadHost())) << "the upload is not whole after the kill";

    qt::Pty secondLine;
    qt::RunResult second = qt::Run(qt::BinPath("quillet"), run(secondLine));
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    rt::ExpectProcessed(b, u, scratch);
    if (HasFailure()) break;
  }
  std::printf("[kill trials] %s, %s: %d trials over %lld ms runs; killed inside a rewrite %d, elsewhere %d, "
              "run finished first %d; the upload whole after every kill and processed after every second run\n",
              rt::Ext(c.kind), c.name, trials, static_cast<long long>(micros / 1000), insideRewrite, elsewhere,
              finished);
  EXPECT_GE(insideRewrite, kInside) << "too few kills landed inside a rewrite";
}

INSTANTIATE_TEST_SUITE_P(Signals, KillTrials,
                         ::testing::Values(KillCase{Kind::Zip, SIGKILL, "SIGKILL"},
                                           KillCase{Kind::Lzh, SIGKILL, "SIGKILL"},
                                           KillCase{Kind::Zip, SIGTERM, "SIGTERM"},
                                           KillCase{Kind::Lzh, SIGTERM, "SIGTERM"},
                                           KillCase{Kind::Zip, SIGHUP, "SIGHUP"},
                                           KillCase{Kind::Lzh, SIGHUP, "SIGHUP"},
                                           KillCase{Kind::Arj, SIGKILL, "SIGKILL"},
                                           KillCase{Kind::Arj, SIGTERM, "SIGTERM"},
                                           KillCase{Kind::Arj, SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return rt::KindName(info.param.kind) + "_" + info.param.name; });

}  // namespace
