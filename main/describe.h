// The description pass: the upload's own FILE_ID.DIZ and DESC.SDI cleaned of other boards'
// lines, given the board's tag line, placed fresh in the work directory, and, when asked,
// written back into the archive.
#pragma once

#include <string>

#include "dos/text.h"
#include "main/engines.h"
#include "main/strip.h"

// The text after the changes: every line holding a pattern of the list (in any case) goes;
// then the tag (cut to 45 characters) is added as the last line unless a line already is the
// tag (blanks at the end and case aside) or the text has 10 lines. Lines end in CR LF as a
// DOS description does (a text of LF lines keeps LF); a 0x1A end mark and what follows it
// stay at the end. *changed tells whether anything changed.
std::string CleanDescription(const std::string& text, const StripList* list, const std::string& tag,
                             bool* changed);

// Over a "ZIP", "LHA"/"LZH" or ARJ upload: each member whose last name part is FILE_ID.DIZ or
// DESC.SDI (in any case, at most 64 KiB) is copied, within the run's weighing budget, into a
// fresh directory of the passes' own in workDir, cleaned (CleanDescription) and placed fresh
// in the work directory under its own name (PlaceDescription; "[NAME TAKEN, NOT PLACED!]" when
// a link or a directory is there). A description that changed gets the line "[DESCRIPTION
// CLEANED!]"; with update, its member is replaced by the new text in the run's one rewrite
// (where it stands when it is stored under its bare name; otherwise dropped and the text
// added under the bare name) and the line says "[DESCRIPTION UPDATED!]", after the commit, or
// "[DESCRIPTION CLEANED, NOT UPDATED!]" when the rewrite did not go through. One description
// is updated a run. A copy that is not clean (CRC, method) is left alone, and so is a member
// the run's plan drops. A missing work directory stops the run as deep mode does.
// run: the run's one rewrite; none: the pass rewrites the upload itself at its end.
class RunRewrite;
void DescriptionPass(const StripList* list, const Text& uploadPath, const Text& workDir,
                     const std::string& tag, bool update, WeighBudget* budget,
                     RunRewrite* run = nullptr);
