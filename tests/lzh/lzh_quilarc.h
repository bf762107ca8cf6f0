// Shared by the tests that run quilarc on LZH archives: the LZH fixture with quilarc run in the
// fixture's directory (also drive D:) and its scratch space below tmp/.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lzh/lzh_test_util.h"
#include "support/runner.h"

namespace lzhtest {

class LzhQuilarcTest : public LzhTest {
 protected:
  void SetUp() override {
    LzhTest::SetUp();
    run_.cwd = dir_.path();
    run_.env = {{"DOSDRIVE_D", dir_.path()}, {"TMPDIR", Host("tmp")}};
  }
  // Runs quilarc with run_; its output, exit code in *rc.
  std::string Quilarc(std::vector<std::string> args, int* rc) {
    qt::RunOptions o = run_;
    o.args = std::move(args);
    const qt::RunResult r = qt::Run(qt::BinPath("quilarc"), o);
    *rc = r.exitCode;
    return r.out;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  qt::RunOptions run_;
};

}  // namespace lzhtest
