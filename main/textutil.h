// Small text helpers of the main program: padding, path parts, and the date and time texts
// that advertisements quote.
#pragma once

#include "dos/dos.h"
#include "dos/text.h"

enum class Align { Left, Right };

// The text cut to its first width characters (nothing for a width of 0 or less), or padded
// with spaces to width: after the text when left-aligned, before it when right-aligned.
Text PadText(const Text& text, int width, Align align);

// The characters after the last backslash; the whole path when it holds none.
Text FileNamePart(const Text& path);

// A number in decimal with "0" put in front of a single digit: 7 gives 07, 123 stays 123.
Text TwoDigits(int n);

// MM-DD-YY: 7 March 1996 gives 03-07-96.
Text DateText(const DosDateTime& t);
// HH:MM:SS on a 24-hour clock, hundredths dropped: 09:05:03.
Text TimeText(const DosDateTime& t);

// The last three characters of the upload's path, which choose the engine of every pass
// ("ZIP", "LHA", "LZH", "TXT"; compared exactly, case included). A shorter path is its own
// kind, which matches none of them.
Text UploadKind(const Text& uploadPath);
