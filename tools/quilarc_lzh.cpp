#include "tools/quilarc.h"
// Replaced by the lzh side of quilarc.
unsigned QuilarcLzh(char, int, char**) { return 1; }
