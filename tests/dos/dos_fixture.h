// A scratch tree under a fresh temporary directory (tests/support), mapped as drive D:, with
// helpers to make host files and look at them without going through the layer under test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace dostest {

// The process's environment variable set for one scope, restored afterwards.
using qt::EnvVar;

// The host side of the scratch tree, seen without the layer under test.
class TempTree {
 public:
  TempTree() : root_(qt::RealPath(dir_.path())) {}
  const std::string& root() const { return root_; }
  std::string Host(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void Write(const std::string& rel, const std::string& bytes) const { qt::WriteFile(Host(rel), bytes); }
  void MkDir(const std::string& rel) const { qt::MakeDirs(Host(rel)); }
  std::string Read(const std::string& rel) const { return qt::ReadFile(Host(rel)); }
  // Also true for a link that leads nowhere.
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Host(rel).c_str(), &st) == 0;
  }

 private:
  qt::TempDir dir_;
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
