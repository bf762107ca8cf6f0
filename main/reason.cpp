/*
 * Turns a failed rewrite, a member left undeleted or an unusable work directory into one
 * explanatory line for the local screen. The string builders put the words together and the Show
 * functions write them with ConWriteLine. For a rewrite the causes are tried in a fixed order, and
 * the first that applies is the one given: the run's own refusal, an unresolvable path, the
 * directory, the upload, then the engine's status. The checks only ask the host about access, so
 * they describe the moment the line is made, after the failure itself.
 */
#include "main/reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "arcsupport/arcsupport.h"
#include "dos/console.h"
#include "dos/dos.h"

namespace {

// The DOS numbers and the run-time's I/O numbers are the host layer's; anything above them is
// a status of the engines' own.
constexpr uint16_t kHighestDosNumber = 163;

std::string CodeWords(uint16_t code) {
  // Both number ranges share one uint16_t, split at 163: code 5 is worded as a DOS error, code 164
  // as an engine status.
  if (code <= kHighestDosNumber)
    return std::string(DosErrorWords(code)) + " (DOS error " + std::to_string(code) + ")";
  // quilarc --help lists what each of them means.
  return "the engine could not finish (engine status " + std::to_string(code) +
         ", see quilarc --help)";
}

// "/srv/UP/A.ZIP" gives "/srv/UP", "/A.ZIP" gives "/" rather than an empty string, and a bare
// "A.ZIP" gives ".".
std::string ParentOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string Uid() { return "uid " + std::to_string(static_cast<long>(geteuid())); }

// Only the pointer is kept, so the text must outlive its use (the run's commit passes a string
// literal), and it is seen only by the thread that set it.
thread_local const char* gRefusal = nullptr;

}  // namespace

std::string ReasonLine(uint16_t code, const Text& dosPath, const std::string& more) {
  return "  reason: " + CodeWords(code) + ": " + DosHostPathText(dosPath) +
         (more.empty() ? "" : "; " + more);
}

void SetRunRefusal(const char* why) { gRefusal = why; }

std::string RewriteReasonLine(const Text& uploadPath, uint16_t status) {
  // Comes first because a refused run never tried the rewrite, so the host's state would explain
  // nothing.
  if (gRefusal) return "  reason: " + DosHostPathText(uploadPath) + ": " + gRefusal;
  std::string host;
  // With status 0 the line falls back to path not found, so a failure is never worded as code 0.
  if (DosHostPath(uploadPath, &host) != kDosOk)
    return ReasonLine(status != 0 ? status : kDosPathNotFound, uploadPath);
  const std::string dir = ParentOf(host);
  // A rewrite makes its new archive beside the upload and gives it the upload's name: the
  // directory must let this user make and rename files.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EROFS || errno == EPERM))
    return "  reason: " + CodeWords(kDosAccessDenied) + ": " + dir + ": the directory can't be " +
           (errno == EROFS ? "written (a read-only file system)" : "written by " + Uid()) +
           "; a rewrite makes the new archive beside the upload";
  // The mode bits are tested apart from faccessat because root is granted write access even to a
  // file of mode 0444. If stat fails, the engine's status decides below.
  struct stat st {};
  if (stat(host.c_str(), &st) == 0 &&
      ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
       faccessat(AT_FDCWD, host.c_str(), R_OK | W_OK, AT_EACCESS) != 0))
    return "  reason: " + CodeWords(kDosAccessDenied) + ": " + host +
           ": the upload can't be read and written by " + Uid();
  if (status != 0) return ReasonLine(status, uploadPath);
  // Reached with status 0, as when the commit finds an upload of no engine's kind.
  return "  reason: the engine could not change the archive: " + host;
}

void ShowRewriteReason(const Text& uploadPath, uint16_t status) {
  ConWriteLine(RewriteReasonLine(uploadPath, status));
}

void ShowNotDeletedReason(NotDeleted why, const Text& uploadPath, uint16_t status) {
  // The status matters only here; the other two causes have fixed words.
  if (why == NotDeleted::RewriteFailed) return ShowRewriteReason(uploadPath, status);
  ConWriteLine("  reason: " + DosHostPathText(uploadPath) +
               (why == NotDeleted::SharesData
                    ? ": the archive's directory gives its data to a member that stays as well, "
                      "which would go with it"
                    : ": the weighing stopped at its limit (WEIGH_LIMIT), and a pass cut short "
                      "deletes nothing"));
}

void ShowNoScratchReason(const Text& workDir) {
  const std::string host = DosHostPathText(workDir);
  if (!host.empty() && faccessat(AT_FDCWD, host.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    ConWriteLine("  reason: nothing is weighed: " + CodeWords(kDosAccessDenied) + ": " + host +
                 ": the work directory can't be written by " + Uid() +
                 ", and each member is weighed in a scratch directory made there");
  else
    ConWriteLine("  reason: nothing is weighed: " + host +
                 ": no scratch directory can be made in the work directory");
}

void ShowDirectoryNote(const Text& dosDir) {
  if (dosDir.empty()) {
    ConWriteLine("  (an empty path): no work directory is set");
    return;
  }
  std::string host;
  const uint16_t found = DosHostPath(dosDir, &host);
  if (found != kDosOk) {
    ConWriteLine("  " + DosPathNote(found, dosDir));
    return;
  }
  struct stat st {};
  // Stands for a missing path and for a file in the directory's place; only a directory that can't
  // be entered changes it.
  uint16_t code = kDosPathNotFound;
  std::string more;
  if (stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    more = " (not a directory)";
  else if (stat(host.c_str(), &st) == 0 && faccessat(AT_FDCWD, host.c_str(), X_OK, AT_EACCESS) != 0)
    code = kDosAccessDenied, more = " (it can't be entered by " + Uid() + ")";
  ConWriteLine("  " + host + ": " + DosErrorWords(code) + more);
}
