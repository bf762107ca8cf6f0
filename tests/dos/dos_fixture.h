// A scratch tree under a fresh temporary directory, mapped as drive D:, with helpers to make
// host files and look at them without going through the layer under test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dos/dos.h"

namespace dostest {

// The process's environment variable set for one scope, restored afterwards.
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

 private:
  std::string name_, old_;
  bool had_ = false;
};

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/quillet-dos-XXXXXX";
    char* p = mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    // The resolved path, as the layer resolves a drive's directory (in case /tmp is a link).
    char real[PATH_MAX];
    root_ = p && realpath(p, real) ? real : (p ? p : "/tmp");
  }
  ~TempTree() {
    std::error_code ec;
    // Read-only files and directories left by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string Host(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
    std::ofstream o(Host(rel), std::ios::binary | std::ios::trunc);
    o << bytes;
  }
  void MkDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
  std::string Read(const std::string& rel) const {
    std::ifstream i(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Host(rel).c_str(), &st) == 0;
  }

 private:
  std::string root_;
};

// Drive D: is the scratch tree; C: stays the unmapped host root. The layer's state is read
// again for every test, and the heap and write hooks are switched off afterwards.
class DosTest : public ::testing::Test {
 protected:
  DosTest() : drive_("DOSDRIVE_D", tree_.root().c_str()), noE_("DOSDRIVE_E", nullptr) {
    DosResetForTests();
  }
  ~DosTest() override {
    DosFailWritesAfter(-1);
    DosFailNthAlloc(0);
    DosSetHeapBudget(0);
    DosResetForTests();
  }
  TempTree tree_;
  EnvVar drive_;
  EnvVar noE_;
};

}  // namespace dostest
