// A directory that is there but closed to the user is access denied (5), not path not found (3):
// the name lookup of a path that leads through it, or into it, must not take it for missing.
// Root passes over the modes, so where the tests run as root the lookups are made in a child
// process that has become nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/tempdir.h"

namespace {

constexpr uid_t kNobody = 65534;

// The DOS numbers of opening each path, as a process of another user than root gets them.
std::vector<uint16_t> OpenAsUser(const std::vector<std::string>& paths) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(1);
    DosResetForTests();
    for (const std::string& p : paths) {
      DosFile f;
      const uint16_t e = DosOpen(f, Text(p), DosMode::ReadOnly);
      if (f.IsOpen()) DosClose(f);
      if (write(fds[1], &e, sizeof e) != static_cast<ssize_t>(sizeof e)) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<uint16_t> codes;
  uint16_t e = 0;
  while (read(fds[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e)) codes.push_back(e);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return codes;
}

TEST(DosDenied, AClosedDirectoryIsAccessDeniedAndAMissingOneNotFound) {
  qt::TempDir d;
  qt::MakeDirs(d / "BBS/DOOR");
  qt::WriteFile(d / "BBS/CONFIG.1", std::string(10, 'c'));
  qt::WriteFile(d / "BBS/DOOR/SXDOOR.1", std::string(10, 's'));
  if (geteuid() == 0) {
    for (const char* rel : {"", "/BBS", "/BBS/DOOR", "/BBS/CONFIG.1", "/BBS/DOOR/SXDOOR.1"})
      ASSERT_EQ(chown((d.path() + rel).c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod((d / "BBS").c_str(), 0), 0);
  const std::vector<uint16_t> codes = OpenAsUser({
      d / "BBS/CONFIG.1",        // in the closed directory, spelt as on disk
      d / "BBS/config.1",        // another spelling: the directory would have to be read
      d / "BBS/DOOR/SXDOOR.1",   // through it
      d / "NOPE/CONFIG.1",       // a directory that is not there at all
  });
  chmod((d / "BBS").c_str(), 0755);
  EXPECT_EQ(codes, (std::vector<uint16_t>{kDosAccessDenied, kDosAccessDenied, kDosAccessDenied,
                                          kDosPathNotFound}));
  // Open to the user again, the same paths are found.
  EXPECT_EQ(OpenAsUser({d / "BBS/config.1", d / "BBS/DOOR/SXDOOR.1"}),
            (std::vector<uint16_t>{kDosOk, kDosOk}));
}

}  // namespace
