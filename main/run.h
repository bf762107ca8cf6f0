// The main program's run over one upload, from the door's start-up to the exit code.
#pragma once

#include <cstdint>

// Door start-up, banner, BBS context, settings, the passes the settings switch on, and the
// closing empty line. Returns the exit code of a normal run (0); every failure ends the
// program on the spot with its own code.
int RunQuillet(int argc, char** argv);

// WEIGH_LIMIT (bytes, or with K, M or G after the number), as the start-up file or the
// environment gives it; 0 or none for the default. A value that is no byte count stops the
// run before any pass with run-time error 106 naming the setting.
uint64_t WeighLimitSetting();
