#include "tools/quilarc.h"
// Replaced by the zip side of quilarc.
unsigned QuilarcZip(char, int, char**) { return 1; }
