// One rewrite per run: the strip, deep, description and advertisement passes decide what they
// change into one plan (members dropped or replaced by position, files added), and the upload
// is rewritten once at the end of the run, one copy and one flush however many passes changed
// it. The result lines wait in the order the passes give them; a line that reports a change is
// said only after the commit, in its true form ("[UNWANTED!]" when the rewrite went through,
// "[UNWANTED, NOT DELETED!]" when it did not).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arcsupport/plan.h"
#include "dos/text.h"

class RunRewrite {
 public:
  // How long the caller may wait without a line while lines that claim nothing about the
  // upload are queued behind one that waits for the commit: then they are said at once.
  static constexpr int64_t kQuietMs = 2000;

  RunRewrite();
  RunRewrite(const RunRewrite&) = delete;
  RunRewrite& operator=(const RunRewrite&) = delete;
  // Removes the directory of the added files (a run that ends on the spot leaves it to the
  // next run's clean-up, as every scratch directory is).
  ~RunRewrite();

  RewritePlan plan;

  // A line (and what goes with it: a log line) that says nothing about the upload's members:
  // a weighing's verdict, a member passed over. Said in its place in the order, or earlier
  // when the caller has waited kQuietMs (Tick).
  void Say(std::function<void()> act);
  // A line that reports a change of the plan: said after the commit, told whether the rewrite
  // went through (true also when the plan was empty: nothing was to be rewritten).
  void Hold(std::function<void(bool committed)> act);
  // Says the lines at the head of the order that wait for nothing (a pass calls it at its end,
  // where it said its lines before).
  void Pump();
  // Called in the weighing loops: after kQuietMs without a line, every queued line that waits
  // for nothing is said now, out of its place.
  void Tick();

  // The directory the plan's added files are put in (each under the name it is to be stored
  // by: the engines store an add's path as given, so the adds are made from inside it): a fresh
  // scratch directory below parent, made at the first call. Empty when none can be made.
  Text AddDirectory(const Text& parent);
  // The name is to be stored by an add already (compared in capitals).
  bool Adds(const Text& storedName) const;

  // The one rewrite: the plan given to the upload's engine (nothing when the plan is empty);
  // true when it went through. Status() is then the rewrite's.
  bool Commit(const Text& uploadPath);
  // The status of the last Commit (0 when it went through or had nothing to rewrite), or the
  // one Finish was given: what the reason of a line in its NOT form names.
  uint16_t Status() const { return status_; }
  // Every line still queued, in order, told the commit's outcome. The plan is emptied.
  void Finish(bool committed);
  // The same for lines whose outcome is another commit's (a nested archive's lines, said with
  // the outer run's): that commit's status is the one Status() gives while they are said.
  void Finish(bool committed, uint16_t status) {
    status_ = status;
    Finish(committed);
  }
  // Commit and Finish.
  void CommitAndSay(const Text& uploadPath) { Finish(Commit(uploadPath)); }

  // The run is refused (a nested bomb): the commit rewrites nothing and says so (every line
  // in its NOT form); Status() is then kStatusBadData.
  void Refuse() { refused_ = true; }
  bool Refused() const { return refused_; }
  // The lines of a nested archive's run wait for the outer run's commit: no line is said
  // before Finish (neither at a pass's end nor after a quiet time).
  void HoldEveryLine() { holdAll_ = true; }
  // A scratch directory removed when the lines are said (what it holds is needed by the
  // commit).
  void RemoveAtEnd(const Text& dir) { scratch_.push_back(dir); }
  // This run is no longer the one a stop settles (a nested archive's, whose passes are over).
  void Detach();

  // How many rewrites the commits of this process made (a test's count).
  static uint32_t RewritesMade();

  // A pass starts: its lines are the ones queued from now on.
  void BeginPass() {
    passStart_ = lines_.size();
    inPass_ = true;
  }
  void EndPass() { inPass_ = false; }
  // The run is about to stop on a failure of the pass under way (a missing work directory, a
  // log that can't be written, an advertisement that can't be built), before that pass put
  // anything into the plan: what the earlier passes decided is committed and their lines said,
  // as they would have been had each pass rewritten the upload itself; the failing pass's own
  // lines are dropped. Nothing while the lines are being said (a log that fails then).
  void Settle(const Text& uploadPath);
  static void SettleActive();

 private:
  struct Line {
    bool held = false;
    bool done = false;
    std::function<void(bool)> act;
  };
  void Run(Line& l, bool committed);
  std::vector<Line> lines_;
  size_t head_ = 0;
  size_t passStart_ = 0;
  bool inPass_ = false;
  bool finishing_ = false;
  bool refused_ = false;
  bool holdAll_ = false;
  bool settingRefusal_ = false;  // this run's commit set the refusal reason lines give
  uint16_t status_ = 0;
  std::vector<Text> scratch_;
  Text addDir_;
  Text upload_;  // the upload of the run's first pass, for Settle
  RunRewrite* outer_ = nullptr;

 public:
  // The upload the passes work on (for the commit before a stop).
  void SetUpload(const Text& uploadPath) {
    if (upload_.empty()) upload_ = uploadPath;
  }
};

// Settles the run under way, if any (RunRewrite::Settle), before the program stops with a
// report of its own.
void SettleRunBeforeStop();

// The run's plan of a pass: the caller's, or one of the pass's own that it commits at its end
// (a pass called on its own rewrites the upload itself, as it always did).
class PassRewrite {
 public:
  PassRewrite(RunRewrite* run, const Text& uploadPath) : upload_(uploadPath) {
    if (!run) own_.emplace();
    run_ = run ? run : &*own_;
    run_->SetUpload(uploadPath);
    run_->BeginPass();
  }
  ~PassRewrite() {
    run_->EndPass();
    if (own_) own_->CommitAndSay(upload_);
  }
  RunRewrite* operator->() { return run_; }
  RunRewrite& operator*() { return *run_; }

 private:
  std::optional<RunRewrite> own_;
  RunRewrite* run_ = nullptr;
  Text upload_;
};
