#include "main/verdict.h"

UploadVerdict JudgeUpload(const Text&, const Text&, std::string*) { return UploadVerdict::Fine; }
