// Whether an upload handed over by another board is refused: the one place that decides the
// exit code 1 of quillet --upload.
#pragma once

#include <string>

#include "dos/text.h"

enum class UploadVerdict { Fine, Refuse };

// Asked once, after the upload is locked and before any pass touches it, so that a refused
// upload is left byte for byte as it came. kind is "ZIP", "LZH", "TXT" or "" (none). On
// Refuse, *why is the reason for the sysop's screen. No check refuses an upload yet: checks of
// an archive's integrity go here, and every board then gets their verdict as exit code 1.
UploadVerdict JudgeUpload(const Text& uploadPath, const Text& kind, std::string* why);
