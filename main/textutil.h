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

// A result line of the passes, 72 characters: "[", the name cut or padded to 12, "] ", a run
// of full stops, a space and the bracketed verdict ("[UNWANTED!]", "[ 97% ASCII, DELETED!]").
constexpr int kResultLineWidth = 72;
Text ResultLine(const Text& name, const Text& verdict);

// The lines of a member inside an archive that is itself a member of the upload name it by its
// path from the upload, the archives' names and a backslash before it ("GAME.ZIP\ADS.TXT",
// not cut to 12; the dots make room), and the log lines give the upload's own name: a
// NestedNames in scope says so (they nest: an inner one's prefix holds the outer's).
struct NestedNames {
  NestedNames(const Text& prefix, const Text& upload);
  ~NestedNames();
  NestedNames(const NestedNames&) = delete;
  NestedNames& operator=(const NestedNames&) = delete;
  Text savedPrefix, savedUpload;
};
// The prefix in force ("" outside every NestedNames).
const Text& NestedPrefix();
// The name a log line gives the upload: the file name of uploadPath, or the outermost upload's
// inside a NestedNames.
Text ReportedUpload(const Text& uploadPath);

// The text as it may go into a file a sysop looks at on a terminal: every control byte (C0,
// DEL, and 0x80-0x9F, the C1 controls of 8-bit terminals) becomes "?", as the local screen
// shows them where it cannot show their glyphs. Names from an upload (ESC [2J, BEL) never
// drive the terminal the log is shown on.
Text ControlsTamed(const Text& text);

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
// A run that finds its upload's kind another way (any board's upload, whose host name may be
// in lower case or say nothing) names it here once: UploadKind then gives that kind ("ZIP",
// "LZH", "TXT", or "" for none) for exactly this path. A run that never calls it keeps the rule
// above.
void SetUploadKind(const Text& uploadPath, const Text& kind);

// --- DOS text files -----------------------------------------------------------------------

// A DOS text file read line by line. Lines end in CR LF; a lone LF or a lone CR ends a line
// too, so that a list written by a host editor reads the same. A 0x1A byte ends the text, as
// it does for every DOS program. Files are opened read-only: reading a list or a template never
// needs more, and a sysop may write-protect them.
struct TextFile {
  DosFile file;
  uint8_t buf[4096];
  uint32_t pos = 0;
  uint32_t len = 0;
  bool atEnd = false;  // the end of the file or a 0x1A was reached
  uint16_t error = 0;  // the first read error (the text then counts as ended)
};

uint16_t TextOpen(TextFile& t, const Text& path);
void TextClose(TextFile& t);
// The next line without its line end, cut to 255 characters (the rest of a longer line is
// dropped). False at the end of the text, and after a read error (in t.error). An empty file
// has no lines; a last line without a line end is a line.
bool TextReadLine(TextFile& t, Text& line);
// Reads a decimal number as a DOS program's Read of an integer does: blanks (space, tab) and
// line ends before it are skipped, then an optional sign and at least one digit, which must
// be followed by a blank, a line end or the end of the text. The rest of that line is skipped.
// 0 with *value set, 106 when no number stands there (or it does not fit 32 bits), or the
// read error.
uint16_t TextReadNumber(TextFile& t, int32_t* value);

// --- Paths --------------------------------------------------------------------------------

// The path as it names the same file from any current directory: with its drive and from that
// drive's root ("D:\UP\GAME.ZIP"; a path from the current drive's root gets that drive, a
// relative one the current directory of its drive in front; a host path the drive that holds it).
Text AbsolutePath(const Text& path);

// True when the two paths name one existing file (by its host identity: another spelling, an
// 8.3 form or another path to the same file all count), or resolve to the same host path.
bool SameFile(const Text& a, const Text& b);
