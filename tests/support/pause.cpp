// A moment to hold a program under test at, preloaded with LD_PRELOAD: with QT_PAUSE_AT set to
// "rename:N", "fsync:N" or "mkdir:N", the program stops itself (SIGSTOP) at the start of its
// N-th call of rename(), fsync() or mkdir(), before the call is made; once continued, the call goes to the kernel
// as it would have. The test then finds the program stopped at that exact step and sends it
// the signal it wants to try there. Without QT_PAUSE_AT every call goes straight through.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Whether this call of name is the one to stop at (counting this process's calls).
bool StopHere(const char* name, int* count) {
  const char* at = std::getenv("QT_PAUSE_AT");
  if (at == nullptr) return false;
  const size_t k = std::strlen(name);
  if (std::strncmp(at, name, k) != 0 || at[k] != ':') return false;
  const int n = std::atoi(at + k + 1);
  return ++*count == n;
}

int gRenames = 0;
int gFsyncs = 0;
int gMkdirs = 0;

}  // namespace

extern "C" {

int rename(const char* from, const char* to) noexcept {
  if (StopHere("rename", &gRenames)) raise(SIGSTOP);
  return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

int fsync(int fd) {
  if (StopHere("fsync", &gFsyncs)) raise(SIGSTOP);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

int mkdir(const char* path, mode_t mode) noexcept {
  if (StopHere("mkdir", &gMkdirs)) raise(SIGSTOP);
  return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

}  // extern "C"
