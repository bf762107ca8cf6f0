// The BBS context: what System/X's node files say about the upload just made, and the nine
// macro values that advertisement templates quote.
#pragma once

#include <cstdint>

#include "door/sxfiles.h"
#include "dos/text.h"

constexpr int kMacroCount = 9;

struct MacroEntry {
  char name[4];  // four capitals, e.g. NAME
  Text value;
};

// NAME, LOCA, BAUD, NODE, TBYT, CONF, UPFL, DATE, TIME, in this order.
struct MacroTable {
  MacroEntry entries[kMacroCount];
};

struct BbsContext {
  uint8_t config[kConfigRecordSize];  // CONFIG.<node> as read
  uint8_t sxdoor[kSxdoorRecordSize];  // SXDOOR.<node> as read
  Text UploadPath;                    // full path of the uploaded file
  Text WorkDir;                       // scratch directory of the passes
  MacroTable Macros;
};

// Reads CONFIG.<node> from the directory in the environment variable SYSTEM and
// SXDOOR.<node> from the door-file directory it names (node text as typed), refuses to run
// when no upload is recorded (exit code 100), and fills the macro values; the clock is read
// here, once. A node file or upload that can't be opened or read in full stops the program with
// a run-time error.
void LoadBbsContext(const Text& node, BbsContext& ctx);

// The value of the macro with the given four-letter name (capitals), or nullptr for a name
// that is none of the nine.
const Text* FindMacro(const MacroTable& table, const Text& name);
