// Why a result line says "NOT DELETED!" or "NOT ADDED!", and where a stop of the run looked:
// one line for the local screen only, after the line it explains. The caller's line and the
// result lines stay as they are.
//
//   [OTHERBBS.TXT] ................................ [UNWANTED, NOT DELETED!]
//     reason: access denied (DOS error 5): /srv/bbs/UP: the directory can't be written by
//     uid 1000; a rewrite makes the new archive beside the upload
//
// The layout: two blanks, "reason: ", the DOS error in words, " (DOS error N)" (or " (engine
// status N)" for a code of the engines' own), ": ", the host path, and "; " with what that
// means for the run where there is more to say. One line, never cut (a host path may be longer
// than 255 characters).
#pragma once

#include <cstdint>
#include <string>

#include "dos/text.h"

// The line for a failure of code at the DOS path (the host path shown as the host layer
// resolves it); more, when not empty, follows after "; ".
std::string ReasonLine(uint16_t code, const Text& dosPath, const std::string& more = "");

// The same line for a rewrite of the upload that did not happen (an archive the engine could
// not change): the cause as far as the host tells it, first what a rewrite needs of the
// upload's directory and of the upload itself for the user the run is (faccessat, as that
// user: nothing is opened or written), then status, the engine's own (the failed rewrite's, as
// the run's commit got it; 0 for none), else that the engine could not change it.
std::string RewriteReasonLine(const Text& uploadPath, uint16_t status);

// While set (not null), the rewrite of the upload was refused by the run itself, for this
// reason: RewriteReasonLine gives it instead of the engine's status. Set by the run's commit
// of a refused plan (a nested bomb) and cleared when its lines are said.
void SetRunRefusal(const char* why);

// Writes RewriteReasonLine(uploadPath, status) to the local screen (never to the caller's line).
void ShowRewriteReason(const Text& uploadPath, uint16_t status);

// Why a member's line says "NOT DELETED!": the rewrite that was to delete it failed (the line
// of ShowRewriteReason); no rewrite was tried for it, since the archive's directory names its
// data for a member that stays too; or none was tried at all, since the weighing stopped at
// its limit and a pass cut short deletes nothing. status: the failed rewrite's (RewriteFailed).
enum class NotDeleted { RewriteFailed, SharesData, CutShort };
void ShowNotDeletedReason(NotDeleted why, const Text& uploadPath, uint16_t status);

// When the deep pass can't make its scratch directory in the work directory (it then weighs
// nothing and shows no line): why, on the local screen.
void ShowNoScratchReason(const Text& workDir);

// After a stop that names no path ("** ERROR ** Work-directory doesn't exist"): the directory
// the run looked for, on the local screen, as "  DIR: HOSTPATH: WORDS" (path not found, or
// access denied where the directory is there but can't be entered).
void ShowDirectoryNote(const Text& dosDir);
