// The words for the status numbers quilarc reports: the engines' own codes and the DOS and
// I/O numbers they pass through from the file system.
#pragma once

#include "dos/text.h"

struct QuilarcStatusWords {
  unsigned status;
  const char* words;  // a short phrase, lower case, no full stop
};

// Every status the engines and the host layer give, in ascending order.
extern const QuilarcStatusWords kQuilarcStatusWords[];
extern const int kQuilarcStatusWordCount;

// The phrase for a status; nullptr for 0 (success) and for a number without one.
const char* QuilarcStatusText(unsigned status);

// quilarc's last line: "status N", for a failure with ": " and its phrase, and LF.
Text QuilarcStatusLine(unsigned status);
