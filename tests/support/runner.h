// Runs a built program (quillet, quilletfos, quilcfg, quilarc from QUILLET_BIN_DIR) in a child
// process with a clean environment, and collects its standard output, standard error, exit
// code and, optionally, every byte that arrives on the caller's line (a pseudo-terminal master
// or the test's end of a socket pair). Optional fixed wall clock for dates and times.
// Header-only; shared by the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qt {

#ifdef QUILLET_BIN_DIR
inline std::string BinPath(const std::string& program) { return std::string(QUILLET_BIN_DIR) + "/" + program; }
#endif

struct RunOptions {
  std::vector<std::string> args;              // after the program name
  std::map<std::string, std::string> env;     // on top of the clean base environment
  std::string cwd;                            // empty: the test's own
  std::string input;                          // standard input (a pipe), when no tty is given
  // A local date and time such as "1999-12-31 00:00:09" (TZ is UTC): the child's clock starts
  // there and runs a thousand times slower, so that even a slow start under the sanitizers
  // still reads that second. Empty: the real clock.
  std::string fixedTime;                      // "YYYY-MM-DD hh:mm:ss": the child's wall clock stands there
  // When above 0, the child's monotonic clock runs this many times faster than the real one,
  // so that its bounded waits (a lock held by another process) end at once.
  int monotonicRate = 0;
  std::vector<int> inherit;                   // descriptors the child keeps at the same numbers
  int lineFd = -1;                            // read while the child runs: the caller's view
  int ttyFd = -1;                             // when set: the child's stdin/stdout/stderr (a pty slave)
  int timeoutMs = 60000;
};

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal or the timeout
  std::string out;
  std::string err;
  std::string line;
  bool timedOut = false;
};

// The fixed clock preloaded into a child (tests/support/fakeclock.cpp), built beside the
// programs. "YYYY-MM-DD hh:mm:ss" (UTC, the children's zone) as seconds since 1970.
inline std::string FakeClockLibrary() {
#ifdef QUILLET_BIN_DIR
  std::string p = std::string(QUILLET_BIN_DIR) + "/libqt_fakeclock.so";
  if (access(p.c_str(), R_OK) == 0) return p;
#endif
  throw std::runtime_error("libqt_fakeclock.so not built");
}

inline std::string FakeEpoch(const std::string& when) {
  struct tm tm {};
  const char* end = strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end == nullptr || *end != '\0') throw std::runtime_error("bad fixed time: " + when);
  time_t t = timegm(&tm);
  if (t < 0) throw std::runtime_error("fixed time before 1970: " + when);
  return std::to_string(static_cast<long long>(t));
}

// The clean base environment: the path, a C locale (so that the console writes bytes
// unchanged), UTC, and the sanitizers' settings; nothing of the board's variables leaks in.
inline std::vector<std::string> BaseEnv(const RunOptions& opts) {
  std::map<std::string, std::string> env;
  for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  env["LANG"] = "C";
  env["LC_ALL"] = "C";
  env["TZ"] = "UTC";
  if (!opts.fixedTime.empty() || opts.monotonicRate > 0) {
    // The clock library is preloaded ahead of the sanitizer runtime; ASan must not refuse that.
    std::string asan = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":" : "";
    env["ASAN_OPTIONS"] = asan + "verify_asan_link_order=0";
    // Our own stateless clock rather than libfaketime: libfaketime sets itself up on the first
    // clock read, and a read from another library's start-up can catch it half-done (it then
    // printed "Unexpected recursive calls to clock_gettime()" and hung on one machine).
    env["LD_PRELOAD"] = FakeClockLibrary();
    if (!opts.fixedTime.empty()) env["QT_FAKE_EPOCH"] = FakeEpoch(opts.fixedTime);
    if (opts.monotonicRate > 0) env["QT_FAKE_MONOTONIC_RATE"] = std::to_string(opts.monotonicRate);
  }
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

struct Child {
  pid_t pid = -1;
  int outFd = -1;  // stdout pipe (none with a tty)
  int errFd = -1;
};

inline Child Spawn(const std::string& program, const RunOptions& opts) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (opts.ttyFd < 0 && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argvS;
  argvS.push_back(program);
  for (const auto& a : opts.args) argvS.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envS = BaseEnv(opts);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (opts.ttyFd >= 0) {
      setsid();
      ioctl(opts.ttyFd, TIOCSCTTY, 0);
      dup2(opts.ttyFd, 0);
      dup2(opts.ttyFd, 1);
      dup2(opts.ttyFd, 2);
    } else {
      setpgid(0, 0);  // its own group, so that a timeout kills whatever it started too
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
    }
    for (int fd = 3; fd < 1024; ++fd) {
      bool keep = false;
      for (int k : opts.inherit) keep = keep || k == fd;
      if (keep) {
        int fl = fcntl(fd, F_GETFD);
        if (fl >= 0) fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC);
      } else {
        close(fd);
      }
    }
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  Child c;
  c.pid = pid;
  if (opts.ttyFd < 0) {
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The whole input at once; programs here read little, and a pipe holds 64 KiB.
    if (!opts.input.empty()) {
      signal(SIGPIPE, SIG_IGN);
      ssize_t w = write(in[1], opts.input.data(), opts.input.size());
      (void)w;
    }
    close(in[1]);
    c.outFd = out[0];
    c.errFd = err[0];
  }
  return c;
}

// Appends what is readable on fd now; false at its end (or an error).
inline bool Drain(int fd, std::string& acc) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      acc.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

inline void SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Waits for the child while reading its pipes and the line; then drains what is left.
inline RunResult Collect(Child& c, const RunOptions& opts) {
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeoutMs);
  int lineFd = opts.lineFd;
  for (int fd : {c.outFd, c.errFd, lineFd})
    if (fd >= 0) SetNonBlocking(fd);
  bool outOpen = c.outFd >= 0, errOpen = c.errFd >= 0, exited = false;
  int status = 0;
  while (!exited || outOpen || errOpen) {
    pollfd p[3];
    int n = 0;
    if (outOpen) p[n++] = {c.outFd, POLLIN, 0};
    if (errOpen) p[n++] = {c.errFd, POLLIN, 0};
    if (lineFd >= 0) p[n++] = {lineFd, POLLIN, 0};
    poll(p, static_cast<nfds_t>(n), 20);
    if (outOpen) outOpen = Drain(c.outFd, r.out);
    if (errOpen) errOpen = Drain(c.errFd, r.err);
    if (lineFd >= 0) Drain(lineFd, r.line);
    if (!exited && waitpid(c.pid, &status, WNOHANG) == c.pid) exited = true;
    if (std::chrono::steady_clock::now() > deadline) {
      // Past the deadline the whole group goes, and pipes still held open by anything it
      // left behind are given up rather than waited on.
      kill(-c.pid, SIGKILL);
      kill(c.pid, SIGKILL);
      if (!exited) waitpid(c.pid, &status, 0);
      exited = true;
      r.timedOut = true;
      outOpen = errOpen = false;
    }
  }
  if (lineFd >= 0) {
    // The test holds the line's other end too, so it never reaches its end: read until it
    // stays quiet.
    for (int quiet = 0; quiet < 5;) {
      size_t before = r.line.size();
      pollfd p{lineFd, POLLIN, 0};
      poll(&p, 1, 20);
      Drain(lineFd, r.line);
      quiet = r.line.size() == before ? quiet + 1 : 0;
    }
  }
  if (c.outFd >= 0) close(c.outFd);
  if (c.errFd >= 0) close(c.errFd);
  c.outFd = c.errFd = -1;
  if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

// The exit code of a child started with a tty (-1 after a signal or the timeout, which kills it).
inline int WaitExit(pid_t pid, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline RunResult Run(const std::string& program, const RunOptions& opts) {
  Child c = Spawn(program, opts);
  return Collect(c, opts);
}

// A pseudo-terminal pair: the test holds the master (the far end of the line or the sysop's
// keyboard and screen) and the slave, whose path a child opens or inherits.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slaveName;
  Pty() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slaveName = name;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

// Reads fd into acc until acc holds needle (after from) or the time is up.
inline bool ReadUntil(int fd, std::string& acc, const std::string& needle, int timeoutMs = 10000,
                      size_t from = 0) {
  SetNonBlocking(fd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (acc.find(needle, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 20);
    if (!Drain(fd, acc) && acc.find(needle, from) == std::string::npos) return false;
  }
  return true;
}

// Waits until the program on the terminal has switched echo off (it is waiting for a key in
// raw mode), so that a key typed now is read without echo.
inline bool WaitEchoOff(int master, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    termios t;
    if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline void Type(int master, const std::string& keys) {
  ssize_t w = write(master, keys.data(), keys.size());
  (void)w;
}

// A connected pair of stream sockets: [0] is the test's end, [1] the child's.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

}  // namespace qt
