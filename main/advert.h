// The advertisement pass: one of the board's templates is picked at random, copied with its
// @-macros filled in from the upload's facts, and the copy added to the uploaded archive or
// appended to a text upload.
#pragma once

#include <cstdint>
#include <vector>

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

// Writes the expanded copy of the template and returns its path: the run's own copy, made new
// in a fresh scratch directory of the run (MakeScratchDirectory) beside the place the board
// keeps it, under the name it keeps it by: with randomNames a name of eight random digits, a
// full stop and three more, in the current directory; otherwise the template's file name (after
// its last backslash, slash or colon) in the work directory. LeaveAdvert moves it to that
// place after the insertion. Runs of other nodes that share the directory never see this copy.
// Failures stop the program with a run-time error at BuildAdvert, the place named (the scratch
// directory removed again); before anything is written, a copy that would take the place of
// the template itself or of the upload is refused with 5, and so is a place held by anything
// but a regular file of one name (a symbolic or hard link, a directory, a device), with a line
// that says what is there.
// Without random names an empty work directory is refused as the deep pass refuses a missing
// one ("** ERROR ** Work-directory doesn't exist", exit code 100), not taken for the root.
Text BuildAdvert(bool randomNames, const Text& templatePath, const Text& workDir,
                 const MacroTable& macros, const Text& uploadPath);

// Moves the run's copy (BuildAdvert's path) to the place the board keeps it, replacing what an
// earlier run left there in one step (a rename: never a write into the file there, nor through
// a link), and removes the scratch directory. Returns the place. A place that has become a
// link or anything but a regular file meanwhile is refused as BuildAdvert refuses it.
Text LeaveAdvert(const Text& copyPath);

// The name of a random-named copy: eight digits, a full stop and three digits, each drawn on
// its own from 0-9.
Text RandomAdvertName();

// The template line with its macros replaced: "@", a width of two characters, an alignment
// letter (L left, anything else right) and one of the nine names, letters in either case. The
// seven characters after a "@" with a readable width are put in capitals in any case; a name
// that is none of the nine, or whose value is empty, stays; an inserted value is never expanded
// again. The line is cut to 255 characters.
Text ExpandLine(const Text& line, const MacroTable& macros);

// Adds the copy to a "ZIP" or "LHA"/"LZH" upload or appends it to a "TXT" one, and writes the
// line of what became of it (72 characters): "[NAME        ] ..... [ADDED!]" only when the upload
// holds it afterwards, "[ALREADY ADDED!]" when a member already held the copy's very bytes (an
// earlier pass's copy; nothing is added), "[NOT ADDED!]" when the engine could not add it. The
// member is named by the copy's file name alone (its 8.3 form in capitals); when the upload
// holds a member of that name, the uploader's member stays and the copy takes the first free
// name of NAME~1.EXT ... NAME~9.EXT, NAM~10.EXT ... NAM~99.EXT. A text upload gets the copy at
// the end of its text, on a line of its own, before the 0x1A bytes that end it. An upload of
// any other kind gets nothing and no line. A text upload or copy that can't be opened, read or
// written stops the program with a run-time error at InsertAdvert.
// An earlier run's copy is known by its template too: a member (or the text's end) that the
// copy's very bytes or one of templates gives, its macro fields of any value, counts as the
// advertisement already there ("[ALREADY ADDED!]", nothing added or appended).
// run: the run's one rewrite, whose plan the add goes into (the archive read as the plan
// leaves it: a member an earlier pass drops is no copy and takes no name); "[ADDED!]" waits for
// the commit. None: the pass rewrites the upload itself. The copy must stay where it is until
// the commit (LeaveAdvert after it).
class RunRewrite;
void InsertAdvert(const Text& copyPath, const Text& uploadPath,
                  const std::vector<Text>& templates = {}, RunRewrite* run = nullptr);

// The template paths of the advertisement list: the entry lines after its count, as many as the
// count says or the file holds; none when it can't be read.
std::vector<Text> AdvertTemplates(const Text& listPath);

enum class AddOutcome { Added, NotAdded, AlreadyThere };
// The line shows the part of name after its last backslash.
Text AddedLine(const Text& name, AddOutcome outcome = AddOutcome::Added);
