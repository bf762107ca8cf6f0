// The four 40-character lines the caller sees first.
#pragma once

#include "dos/text.h"

constexpr int kBannerLines = 4;

// Line i (0 to 3) of the banner. The third line's text is kept scrambled in the program and
// restored when asked for.
Text BannerLine(int i);

// The four lines through DoorWriteLine.
void ShowBanner();
