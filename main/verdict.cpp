#include "main/verdict.h"

#include "main/integrity.h"
#include "main/textutil.h"

UploadVerdict JudgeUpload(const Text& uploadPath, const Text&, const UploadChecks& checks,
                          std::string* why) {
  if (!checks.settings.test) return UploadVerdict::Fine;
  const IntegrityReport r =
      TestUpload(uploadPath, checks.workDir, checks.settings.refuseEncrypted, checks.limit);
  if (r.health == UploadHealth::Sound) return UploadVerdict::Fine;
  ReportDamaged(uploadPath, r, checks.logPath, checks.settings.quarantine);
  *why = (r.member.empty() ? std::string() : ControlsTamed(Text(r.member)).str() + ": ") + r.why;
  return UploadVerdict::Refuse;
}
