// Placeholder until the console lands.
#include "dos/console.h"
#include <cstdio>
void ConWrite(std::string_view b) { std::fwrite(b.data(), 1, b.size(), stdout); }
void ConFlush() { std::fflush(stdout); }
