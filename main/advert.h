// The advertisement pass: one of the board's templates is picked at random, copied with its
// @-macros filled in from the upload's facts, and the copy added to the uploaded archive or
// appended to a text upload.
#pragma once

#include <cstdint>

#include "dos/text.h"
#include "main/bbs.h"

// The pseudo-random generator of the pass, seeded once from the clock before the pick; it
// serves the pick and the random name. A linear congruential generator (multiplier 134775813,
// increment 1, 32 bits); a draw below n is the high half of the 64-bit product of the state
// and n, so every value below n is as likely as the next.
// The seed is scrambled before use, so seeds that differ little give unrelated draws.
void SeedRandom(uint32_t seed);
// Seeds from the date and the time of day (to the hundredth of a second).
void SeedRandomFromClock();
// 0 to n - 1; 0 for n = 0.
uint32_t RandomBelow(uint32_t n);

// The list file's first number n, then entry r + 1 of the n entry lines that follow, with r
// drawn below n. A relative path is taken from the current directory (the start directory).
// A list that can't be opened or read stops the program with a run-time error at
// PickAdvert; no number first (or n of 0 or less) with 106. When the file holds fewer entry
// lines than n, the draw is made among the lines there are; none at all is 100.
Text PickAdvert(const Text& listPath);

// Writes the expanded copy of the template and returns its path: with randomNames a name of
// eight random digits, a full stop and three more, in the current directory; otherwise the
// template's file name (after its last backslash, slash or colon) in the work directory.
// Failures stop the program with a run-time error at BuildAdvert; a copy that would be written
// over the template itself or over the upload is refused with 5 before anything is written.
Text BuildAdvert(bool randomNames, const Text& templatePath, const Text& workDir, const MacroTable& macros,
                 const Text& uploadPath);

// The name of a random-named copy: eight digits, a full stop and three digits, each drawn on
// its own from 0-9.
Text RandomAdvertName();

// The template line with its macros replaced: "@", a width of two characters, an alignment
// letter (L left, anything else right) and one of the nine names, letters in either case. The
// seven characters after a "@" with a readable width are put in capitals in any case; a name
// that is none of the nine, or whose value is empty, stays; an inserted value is never expanded
// again. The line is cut to 255 characters.
Text ExpandLine(const Text& line, const MacroTable& macros);

// Adds the copy to a "ZIP" or "LHA"/"LZH" upload (as a member named by the copy's file name
// alone, without its directory; under its whole path when the upload already holds a member of
// that name, which must neither be replaced nor keep the copy out) or appends it to a "TXT"
// one, then writes "[NAME        ] ..... [ADDED!]" (72 characters) whatever the engine
// reported; an upload of any other kind gets nothing and no line. A text upload or copy that
// can't be opened, read or written stops the program with a run-time error at InsertAdvert.
void InsertAdvert(const Text& copyPath, const Text& uploadPath);

Text AddedLine(const Text& copyPath);
