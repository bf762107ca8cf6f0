// What an advertisement copy made from a template looks like whatever the macro values were:
// the template's lines with each macro a field of its width, so that a copy an earlier run
// made (another upload's name, another time, another caller) is known again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/text.h"

struct AdvertPattern {
  // One piece of a line: bytes that stand as they are, or a macro's field (width bytes of any
  // value; or, where the value was empty or unknown, the macro's own eight characters).
  struct Piece {
    std::string literal;  // the bytes; for a field the macro's own text in capitals
    bool field = false;
    int width = 0;  // a field's width (0 for "00" or a negative one)
  };
  std::vector<std::vector<Piece>> lines;
  // A pattern of the very bytes only (exact), for a copy whose template is not known.
  bool exact = false;
  std::string bytes;
  // The shortest and the longest copy the lines can give (each line with its CR LF).
  size_t shortest = 0;
  size_t longest = 0;
};

// A macro's width as the copy reads it, the two characters after the "@": two digits, a blank
// or "+" and a digit, "-" and a digit (a negative width, no text), or "$" and a hexadecimal
// digit. False when they are none of these (the "@" is then text).
bool ReadMacroWidth(char a, char b, int* width);

// The template's lines read as the copy is written (a line cut to 255 characters; letters after
// a "@" with a width in capitals), each of the nine macros a field. False when the template
// can't be read.
bool LoadAdvertPattern(const Text& templatePath, AdvertPattern* pattern);
// The pattern of one line of a template.
std::vector<AdvertPattern::Piece> LinePattern(const Text& line);
// A pattern that only the very bytes match (a copy whose template is unknown): its lines at CR LF.
AdvertPattern LiteralPattern(std::string_view bytes);

// Whether the bytes are a copy the pattern gives: its lines, each ended by CR LF, each as the
// template line gives it with any value of a field's width (or the macro's own text) and cut
// to 255 characters, as the copy's lines are.
bool MatchesAdvertPattern(const AdvertPattern& pattern, std::string_view bytes);

// Where a copy of the pattern ends the text (bytes before its run of 0x1A end marks), starting
// the text or on a line of its own: the offset of its first byte, or npos.
size_t AdvertAtTextEnd(const AdvertPattern& pattern, std::string_view text);
