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
void LockUpload(const Text& uploadPath);

// A run asked to stop (SIGTERM, SIGINT or SIGHUP: DosCatchStopSignals) ends here, between two
// of its steps: "** ERROR ** Run stopped by SIGTERM" (the signal's name) on the local screen,
// the upload named on a second line as whole (a rewrite under way was given up, its files
// erased, or had finished), exit code 128 + the signal's number. Nothing when no stop was asked.
// uploadPath may be empty (not known yet).
void EndRunIfStopped(const Text& uploadPath);
