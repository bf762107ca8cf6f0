// The local console: the screen is standard output, the keyboard standard input.
//
// Text is CP437. On a UTF-8 terminal every byte is shown as its CP437 glyph (0xFE is U+25A0,
// and control bytes other than CR, LF and BS are glyphs too, as on a DOS screen), so that no
// byte from an upload can drive the sysop's terminal. A terminal in another locale cannot show
// the glyphs; there the control bytes (C0 other than CR, LF and BS, DEL, 0x80-0x9F) are shown
// as "?" (NUL as a blank) and every other byte goes out unchanged. A pipe or a file gets the
// bytes unchanged.
#pragma once

#include <string>
#include <string_view>

#include "dos/text.h"

void ConWrite(std::string_view bytes);
inline void ConWrite(const Text& t) { ConWrite(t.view()); }
inline void ConWrite(const char* s) { ConWrite(std::string_view(s)); }
inline void ConWrite(const std::string& s) { ConWrite(std::string_view(s)); }
// The bytes, then CR LF.
void ConWriteLine(std::string_view bytes);
inline void ConWriteLine(const Text& t) { ConWriteLine(t.view()); }
inline void ConWriteLine(const char* s) { ConWriteLine(std::string_view(s)); }
inline void ConWriteLine(const std::string& s) { ConWriteLine(std::string_view(s)); }
void ConFlush();
// Clears the local screen (an ANSI clear on a terminal, nothing elsewhere).
void ConClearScreen();
// True when the screen gets CP437 glyphs translated to UTF-8.
bool ConTranslates();

// One key without echo (raw mode on a terminal); -1 at the end of the input.
int ConReadKey();
// A line typed with the console's line editing, ended by Enter; at most max bytes are kept,
// the rest of the line is dropped. False at the end of the input with nothing typed.
bool ConReadLine(Text* line, int max = Text::kMax);

// Test hook: forgets whether the screen translates (asked again on the next write), and any
// half-read line end.
void ConResetForTests();
