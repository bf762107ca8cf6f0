#include "main/run.h"

#include "door/door.h"
#include "main/banner.h"
#include "main/bbs.h"
#include "main/settings/settings.h"

namespace {

// Held for the whole run; the node records are too large to keep on the stack.
BbsContext gContext;
SettingsRecord gSettings;

}  // namespace

int RunQuillet(int argc, char** argv) {
  DoorInit(argc, argv);
  // DoorInit returns only with a valid node number in the first argument. The main program
  // uses the argument's text as typed in its own file names ("01" stays "01").
  const Text node(argv[1]);

  ShowBanner();
  LoadBbsContext(node, gContext);
  LoadSettings(node, gSettings);

  if (IsYes(gSettings.StripEnabled)) {
    // The strip pass over gContext.UploadPath goes here; the deep pass runs only inside this
    // branch, when IsYes(gSettings.DeepMode).
  }
  if (IsYes(gSettings.AddEnabled)) {
    // The advertisement pass goes here: pick a template, build the copy, insert it.
  }

  DoorWriteLine(Text());
  return 0;
}
