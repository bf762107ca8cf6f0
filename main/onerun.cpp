#include "main/onerun.h"

#include "main/reason.h"

#include <chrono>
#include <utility>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "main/deep.h"
#include "main/engines.h"
#include "main/reason.h"
#include "main/textutil.h"
#include "main/upload.h"

namespace {

uint32_t gRewrites = 0;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When the caller last got a line from a run's queue (or the first queue was made).
int64_t gLastLineMs = 0;

// The rewrite's status: 0 when it went through.
template <typename Side>
uint16_t CommitBy(const RewritePlan& plan, const Text& upload) {
  Side::Open(upload);
  const uint16_t status = Side::Rewrite(plan);
  Side::Close();
  ++gRewrites;
  return status;
}

}  // namespace

// The innermost run under way (a pass called on its own inside a run has its own).
RunRewrite* gActive = nullptr;

RunRewrite::RunRewrite() {
  if (gLastLineMs == 0) gLastLineMs = NowMs();
  outer_ = gActive;
  gActive = this;
}

RunRewrite::~RunRewrite() {
  if (!addDir_.empty()) DosRmRunDir(addDir_);
  for (const Text& d : scratch_) DosRmRunDir(d);
  Detach();
}

void RunRewrite::Detach() {
  if (gActive == this) gActive = outer_;
}

void RunRewrite::Settle(const Text& uploadPath) {
  if (finishing_) return;
  if (inPass_ && lines_.size() > passStart_) lines_.resize(passStart_);
  inPass_ = false;
  if (head_ > lines_.size()) head_ = lines_.size();
  CommitAndSay(uploadPath);
}

void RunRewrite::SettleActive() {
  if (gActive) gActive->Settle(gActive->upload_);
}

void SettleRunBeforeStop() { RunRewrite::SettleActive(); }

void RunRewrite::Run(Line& l, bool committed) {
  if (l.done) return;
  l.done = true;
  l.act(committed);
  gLastLineMs = NowMs();
}

void RunRewrite::Say(std::function<void()> act) {
  lines_.push_back({false, false, [a = std::move(act)](bool) { a(); }});
}

void RunRewrite::Hold(std::function<void(bool)> act) {
  lines_.push_back({true, false, std::move(act)});
}

void RunRewrite::Pump() {
  if (holdAll_) return;
  while (head_ < lines_.size() && (!lines_[head_].held || lines_[head_].done)) {
    Run(lines_[head_], false);
    ++head_;
  }
}

void RunRewrite::Tick() {
  if (holdAll_) return;
  Pump();
  if (head_ == lines_.size() || NowMs() - gLastLineMs < kQuietMs) return;
  for (size_t i = head_; i < lines_.size(); ++i)
    if (!lines_[i].held) Run(lines_[i], false);
}

Text RunRewrite::AddDirectory(const Text& parent) {
  if (addDir_.empty()) {
    const Text made = MakeScratchDirectory(parent);
    if (!made.empty()) addDir_ = AbsolutePath(made);
  }
  return addDir_;
}

bool RunRewrite::Adds(const Text& storedName) const {
  const Text key = UpperCase(storedName);
  for (const Text& a : plan.add)
    if (UpperCase(a) == key) return true;
  return false;
}

bool RunRewrite::Commit(const Text& uploadPath) {
  status_ = 0;
  if (refused_) {
    status_ = kStatusBadData;
    SetRunRefusal("a nested archive reaches the weighing limit (WEIGH_LIMIT), as a bomb does, "
                  "so the run changes nothing");
    settingRefusal_ = true;
    return false;
  }
  if (plan.Empty()) return true;
  plan.Normalise();
  const Text upload = AbsolutePath(uploadPath);
  // The adds are given by their bare names, from the directory that holds them.
  DirState st;
  const bool inside = !plan.add.empty() && !addDir_.empty();
  if (inside) {
    st = SaveDirs(addDir_);
    if (DosChangeDir(addDir_) != kDosOk) {
      RestoreDirs(st);
      status_ = kStatusBadData;
      return false;
    }
  }
  const Text kind = UploadKind(upload);
  // An upload of no engine's kind is not rewritten: false with status 0 (the reason line then
  // says the engine could not change it).
  bool tried = true;
  if (kind == "ZIP")
    status_ = CommitBy<ZipSide>(plan, upload);
  else if (kind == "LHA" || kind == "LZH")
    status_ = CommitBy<LzhSide>(plan, upload);
  else if (IsArjUpload(upload))
    status_ = CommitBy<ArjSide>(plan, upload);
  else
    tried = false;
  if (inside) RestoreDirs(st);
  return tried && status_ == 0;
}

void RunRewrite::Finish(bool committed) {
  finishing_ = true;
  for (; head_ < lines_.size(); ++head_) Run(lines_[head_], committed);
  finishing_ = false;
  lines_.clear();
  head_ = 0;
  plan = RewritePlan();
  // The added files are in the archive now, or never will be.
  if (!addDir_.empty()) DosRmRunDir(addDir_);
  addDir_ = Text();
  for (const Text& d : scratch_) DosRmRunDir(d);
  scratch_.clear();
  if (settingRefusal_) SetRunRefusal(nullptr);
  settingRefusal_ = false;
}

uint32_t RunRewrite::RewritesMade() { return gRewrites; }
