// The marker a run puts in its scratch directory, written out by the tests from its documented
// form ("quillet-run HOST PIDSPACE PID START"), and a process number that no process holds, so
// that directories of live and gone runs can be laid out. Header-only.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace qt {

inline std::string HostName() {
  char name[256] = {0};
  gethostname(name, sizeof name - 1);
  return name;
}

// The process-number space, as /proc/self/ns/pid names it.
inline std::string PidSpace() {
  char link[128];
  const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : "-";
}

// A process's start time: field 22 of /proc/PID/stat, counted after the name in parentheses.
inline std::string StartOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;
  return field;
}

// A child that has ended and been waited for: its number names no process now.
inline pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

inline std::string RunMarker(const std::string& host, pid_t pid, const std::string& start) {
  return "quillet-run " + host + " " + PidSpace() + " " + std::to_string(pid) + " " + start + "\n";
}

}  // namespace qt
