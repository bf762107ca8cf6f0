// The process's environment for one scope, and a host path with its links resolved, for the
// tests that map DOS drives to scratch directories. Header-only.
#pragma once

#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace qt {

// An environment variable set (or, with a null value, unset) for one scope and given its old
// value back afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The path with every link resolved, as the host layer resolves a drive's directory (in case
// /tmp is a link); the path itself when it cannot be resolved.
inline std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

}  // namespace qt
