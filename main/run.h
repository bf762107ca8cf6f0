// The main program's run over one upload, from the door's start-up to the exit code.
#pragma once

// Door start-up, banner, BBS context, settings, the passes the settings switch on, and the
// closing empty line. Returns the exit code of a normal run (0); every failure ends the
// program on the spot with its own code.
int RunQuillet(int argc, char** argv);
