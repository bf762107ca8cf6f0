// Child processes for the console tests: the body runs with a fresh console state, its
// standard output a pipe or a pseudo-terminal, and the test reads back every byte it wrote.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dos/console.h"

namespace contest {

struct ChildResult {
  std::string out;
  int status = -1;
};

// Reads everything from fd until the writer is gone (EOF, or EIO on a pty master).
inline std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;  // a hung child must not hang the test
    ssize_t k = read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    s.append(buf, static_cast<size_t>(k));
  }
  return s;
}

inline int Reap(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// Runs body in a child whose standard output is a pipe; the child starts from a fresh console
// state with the given locale.
inline ChildResult RunPiped(const char* lang, const std::function<void()>& body) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", lang, 1);
    ConResetForTests();
    body();
    ConFlush();
    _exit(0);
  }
  close(p[1]);
  ChildResult r;
  r.out = Drain(p[0]);
  close(p[0]);
  r.status = Reap(pid);
  return r;
}

// Runs body in a child on a pseudo-terminal (output post-processing off, so that the bytes
// arrive as written); talk() gets the master side while the child runs.
inline ChildResult RunOnPty(const std::function<void()>& setEnv, const std::function<void()>& body,
                     const std::function<void(int master)>& talk = nullptr) {
  int master = -1;
  std::fflush(nullptr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    struct termios t;
    tcgetattr(1, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(1, TCSANOW, &t);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    setEnv();
    ConResetForTests();
    body();
    ConFlush();
    _exit(0);
  }
  EXPECT_GT(pid, 0);
  ChildResult r;
  if (pid <= 0) return r;
  if (talk) talk(master);
  r.out = Drain(master);
  close(master);
  r.status = Reap(pid);
  return r;
}

}  // namespace contest
