#include "main/run.h"

#include "door/door.h"
#include "main/advert.h"
#include "main/banner.h"
#include "main/bbs.h"
#include "main/deep.h"
#include "main/settings/settings.h"
#include "main/strip.h"
#include "main/upload.h"

namespace {

// Held for the whole run; the node records are too large to keep on the stack.
BbsContext gContext;
SettingsRecord gSettings;
// Built only when the strip pass runs, and kept until the program ends.
StripList gStripList;

}  // namespace

int RunQuillet(int argc, char** argv) {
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

  if (IsYes(gSettings.StripEnabled)) {
    gStripList = LoadStripList(PathText(gSettings.StripListPath));
    // The work directory gives the scratch space in which LZH members are copied for their CRC-32.
    StripPass(gStripList, gContext.UploadPath, gContext.WorkDir);
    EndRunIfStopped(gContext.UploadPath);
    // Deep mode is a part of the strip pass: with stripping off it never runs.
    if (IsYes(gSettings.DeepMode))
      DeepPass(gSettings.DeletePercent, gSettings.LogPercent, gContext.UploadPath, gContext.WorkDir,
               PathText(gSettings.LogPath));
    EndRunIfStopped(gContext.UploadPath);
  }
  if (IsYes(gSettings.AddEnabled)) {
    SeedRandomFromClock();
    const Text templatePath = PickAdvert(PathText(gSettings.AddListPath));
    const Text copy = BuildAdvert(IsYes(gSettings.RandomNames), templatePath, gContext.WorkDir, gContext.Macros,
                                  gContext.UploadPath);
    InsertAdvert(copy, gContext.UploadPath);
    EndRunIfStopped(gContext.UploadPath);
  }

  DoorWriteLine(Text());
  return 0;
}
