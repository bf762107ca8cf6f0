// The run's hold on its upload: one run at a time per upload, and what a killed run left
// finished before the upload is looked at.
#pragma once

#include <cstdint>

#include "dos/text.h"

// How long a run waits for another run on the same upload to finish.
constexpr uint32_t kUploadLockWaitMs = 60000;

// Locks the upload for the rest of the run (a run that is rewriting it keeps it; a second one
// waits up to kUploadLockWaitMs). A second run that still finds it locked then leaves it alone:
// "** ERROR ** Upload is in use by another run" on the local screen, exit code 100. A lock the
// host refuses stops the run with a run-time error at LockUpload. Once locked, an archive
// upload gets back what an interrupted rewrite left next to it (the engines' recovery); its
// outcome goes, like every engine outcome, unreported.
// The upload is looked at first (CheckUploadIsAFile).
// waitMs replaces the wait of a minute (a sweep waits less, and reports the file as busy).
void LockUpload(const Text& uploadPath, uint32_t waitMs = kUploadLockWaitMs);

// Whether LockUpload found the upload held by another run for the whole wait (the run then
// ends with code 100).
bool UploadInUse();

// An upload is a regular file, or missing (refused when its size is taken). Anything else
// answering to its name, its last part not followed, is never opened nor read: a named pipe
// (a read would wait for a writer for ever), a device, a directory, a socket, or a symbolic link
// (it leads to a file elsewhere, which the passes would read and then replace by a file of
// their own). It stops the run as an upload that can't be opened does: "Runtime error 5 at
// LoadBbsContext.Upload." and the upload as the host sees it with what it is
// ("/srv/bbs/UP/GAME.LZH: access denied (a named pipe, not a file)"). A file with more than one
// name is an upload like any other: a rewrite gives the upload's name a new file and leaves the
// other name's file as it was.
void CheckUploadIsAFile(const Text& uploadPath);

// Whether the passes take the upload for an ARJ archive: its kind (the path's last three
// characters) is "ARJ", or it is none of the others ("ZIP", "LHA", "LZH", "TXT") and the file
// starts with an ARJ main header. A self-extractor under such a name (GAME.EXE) is left alone:
// its rewrite would no longer be a program.
bool IsArjUpload(const Text& uploadPath);

// A run asked to stop (SIGTERM, SIGINT or SIGHUP: DosCatchStopSignals) ends here, between two
// of its steps: "** ERROR ** Run stopped by SIGTERM" (the signal's name) on the local screen,
// the upload named on a second line as whole (a rewrite under way was given up, its files
// erased, or had finished), exit code 128 + the signal's number. Nothing when no stop was asked.
// uploadPath may be empty (not known yet).
void EndRunIfStopped(const Text& uploadPath);
