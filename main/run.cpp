#include "main/run.h"

#include <cstdint>
#include <string>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "door/startfile.h"
#include "dos/dos.h"
#include "main/advert.h"
#include "main/banner.h"
#include "main/bbs.h"
#include "main/deep.h"
#include "main/describe.h"
#include "main/nested.h"
#include "main/onerun.h"
#include "main/settings/settings.h"
#include "main/settings/keys.h"
#include "main/strip.h"
#include "main/upload.h"
#include "main/textutil.h"
#include "main/verdict.h"

namespace {

// Held for the whole run; the node records are too large to keep on the stack.
BbsContext gContext;
SettingsRecord gSettings;
// Built only when the strip pass runs, and kept until the program ends.
StripList gStripList;

}  // namespace

// WEIGH_LIMIT (bytes, or with K, M or G after the number), as the start-up file or the
// environment gives it; 0 or none for the default. A value that is no byte count stops the
// run before any pass with run-time error 106 naming the setting.
uint64_t WeighLimitSetting() {
  const Text value = DosGetEnv(kWeighLimitSetting);
  uint64_t limit = 0;
  if (!value.empty() && !ParseByteCount(value.view(), &limit))
    DosRunErrorNote(kDosInvalidNumber, "WeighLimit",
                    std::string(kWeighLimitSetting) + "=" + std::string(value.view()) +
                        " is no byte count (a number, K, M or G after it)");
  return limit;
}

int RunQuillet(int argc, char** argv) {
  // The test's settings (TEST, ENCRYPTED, QUARANTINE) may stand in the start-up file.
  DoorAcceptStartKeys(CheckSettingValue);
  DoorInit(argc, argv);
  // Over the door's own handling: a stop asked for by SIGTERM, SIGINT or SIGHUP (a door
  // time-out, a shutdown, the caller hanging up) while a rewrite or the deep pass's scratch
  // files are under way ends the run at its next safe point below, with nothing half-done;
  // at any other moment it ends the run at once, through the door's handling.
  DosCatchStopSignals();
  // DoorInit returns only with a valid node number in the first argument. The main program
  // uses the argument's text as typed in its own file names ("01" stays "01").
  const Text node(argv[1]);

  ShowBanner();
  LoadBbsContext(node, gContext);
  LoadSettings(node, gSettings);
  EndRunIfStopped(gContext.UploadPath);
  UploadChecks checks;
  std::string reason;
  if (!ReadCheckSettings(false, &checks.settings, &reason))
    DosRunErrorNote(kDosInvalidNumber, "TestSettings", reason);
  if (checks.settings.test) {
    checks.workDir = gContext.WorkDir;
    checks.limit = WeighLimitSetting();
    // The log of deep mode, a relative one taken from the work directory as the pass takes it.
    const Text log = PathText(gSettings.LogPath);
    if (IsYes(gSettings.StripEnabled) && IsYes(gSettings.DeepMode) && !log.empty())
      checks.logPath = log[0] == '\\' || (log.size() > 1 && log[1] == ':')
                           ? log
                           : AddBackslash(StripTrailingBackslash(gContext.WorkDir)) + log;
    std::string why;
    if (JudgeUpload(gContext.UploadPath, UploadKind(gContext.UploadPath), checks, &why) ==
        UploadVerdict::Refuse) {
      DoorWriteLine(Text());
      return 0;
    }
  }

  // The passes' changes go into one plan, committed as one rewrite after the last pass; the
  // lines that report them are said after it.
  RunRewrite run;
  if (IsYes(gSettings.StripEnabled)) {
    gStripList = LoadStripList(PathText(gSettings.StripListPath));
    // One budget for all the copies the run makes to weigh members, in both passes.
    WeighBudget budget = MakeWeighBudget(WeighLimitSetting(), gContext.UploadPath);
    // The work directory gives the scratch space in which LZH members are copied for their CRC-32.
    StripPass(gStripList, gContext.UploadPath, gContext.WorkDir, &budget, &run);
    EndRunIfStopped(gContext.UploadPath);
    // Deep mode is a part of the strip pass: with stripping off it never runs.
    if (IsYes(gSettings.DeepMode))
      DeepPass(gSettings.DeletePercent, gSettings.LogPercent, gContext.UploadPath, gContext.WorkDir,
               PathText(gSettings.LogPath), &budget, nullptr, &run);
    EndRunIfStopped(gContext.UploadPath);
    // NESTED (a start-up file key; 0 unless it is given): archives inside the upload.
    if (checks.settings.nested > 0) {
      NestedJob job;
      job.list = &gStripList;
      job.deep = IsYes(gSettings.DeepMode);
      job.deletePercent = gSettings.DeletePercent;
      job.logPercent = gSettings.LogPercent;
      job.log = PathText(gSettings.LogPath);
      job.work = gContext.WorkDir;
      job.budget = &budget;
      job.levels = checks.settings.nested;
      NestedPass(job, gContext.UploadPath, run);
      EndRunIfStopped(gContext.UploadPath);
    }
  }
  const StripList* patterns =
      IsYes(gSettings.StripEnabled) && gStripList.patterns ? &gStripList : nullptr;
  if (patterns || !checks.settings.dizTag.empty() || checks.settings.dizUpdate) {
    WeighBudget budget = MakeWeighBudget(WeighLimitSetting(), gContext.UploadPath);
    DescriptionPass(patterns, gContext.UploadPath, gContext.WorkDir, checks.settings.dizTag,
                    checks.settings.dizUpdate, &budget, &run);
  }
  if (IsYes(gSettings.AddEnabled)) {
    SeedRandomFromClock();
    const Text templatePath = PickAdvert(PathText(gSettings.AddListPath));
    const Text copy = BuildAdvert(IsYes(gSettings.RandomNames), templatePath, gContext.WorkDir,
                                  gContext.Macros, gContext.UploadPath);
    // Every template of the list: an earlier run may have drawn another one.
    InsertAdvert(copy, gContext.UploadPath, AdvertTemplates(PathText(gSettings.AddListPath)),
                 &run);
    // The copy is added from where it lies: the commit comes before it is moved.
    run.CommitAndSay(gContext.UploadPath);
    LeaveAdvert(copy);
    EndRunIfStopped(gContext.UploadPath);
  }

  run.CommitAndSay(gContext.UploadPath);
  EndRunIfStopped(gContext.UploadPath);
  DoorWriteLine(Text());
  return 0;
}
