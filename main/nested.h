// Nested archives: a member of the upload that is itself a ZIP or LZH archive (by its bytes,
// whatever its name) is opened, up to a number of levels, and the strip list, its signatures
// and deep mode work inside it as they work on the upload; the inner archive is rewritten in
// scratch space and goes back into the upload as a replaced member in the run's one rewrite.
#pragma once

#include <cstdint>

#include "dos/text.h"
#include "main/engines.h"

struct StripList;
struct KeywordList;
class RunRewrite;

struct NestedJob {
  const StripList* list = nullptr;
  bool deep = false;  // deep mode inside too
  uint8_t deletePercent = 101;
  uint8_t logPercent = 100;
  Text log;  // deep mode's log (empty: none)
  const KeywordList* keywords = nullptr;
  Text work;                     // the work directory: scratch space of the run
  WeighBudget* budget = nullptr;  // the run's, across every level
  int levels = 1;                // how deep archives are opened (1: members of the upload)
};

// The most archives a run opens, at every level together: beyond them an upload of thousands
// of tiny archives would cost a test and two passes each. The rest are left as they are, with
// one line.
constexpr int kMostNestedArchives = 256;

// Over a "ZIP" or "LHA"/"LZH" upload (an ARJ upload's members are not opened): each member the
// run's plan keeps, not a directory, of at least 22 bytes, is copied (within the run's
// weighing budget) into a fresh scratch directory of the run in the work directory and looked
// at: a ZIP local header or end record, or an LZH header, at its start makes it an archive of
// that kind. An archive that fails its test (every member decoded, its CRC checked) is left as
// it is: "[GAME.ZIP    ] ......... [DAMAGED, NOT OPENED!]". Otherwise the strip pass and, with
// deep, the deep pass work on the copy with a run of their own, their lines naming each member
// by its path ("[GAME.ZIP\ADS.TXT] .... [UNWANTED!]"), the log lines the upload's name; below
// the last level nothing is opened. Description files inside are weighed by name as ever, and
// never placed in the work directory. A copy the passes changed is rewritten where it lies and
// replaces its member in the run's plan (name, place and time stamp kept); the inner lines are
// said after the run's commit, truthful to both rewrites.
// A bomb is refused: a copy (or a test, or a weighing inside) that runs into the budget stops
// the opening with "[GAME.ZIP    ] ......... [WEIGH LIMIT, NOT OPENED!]" and refuses the run's
// commit (RunRewrite::Refuse): the upload stays as it came, every line in its NOT form.
void NestedPass(const NestedJob& job, const Text& uploadPath, RunRewrite& run);
