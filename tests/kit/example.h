// The quilcfg example that its help and its manual page both print: a script that answers
// the nine questions for node 1. Header-only; shared by the tests of the two texts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/board.h"
#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace kit {

// Runs text, from "printf " up to "| quilcfg 1", as a reader copies it, with the built quilcfg
// in a fresh directory, and checks that it writes what the example says: advertisements from
// the list in listDir, no random names, strip with the list in listDir, deep mode deleting at
// 95 % and logging above 70 %, the log QUILLET.LOG.
inline void ExpectExampleWritesItsSettings(const std::string& text, const std::string& listDir) {
  const size_t at = text.find("printf '");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string tail = "| quilcfg 1";
  const size_t end = text.find(tail, at);
  ASSERT_NE(end, std::string::npos) << text.substr(at);
  const std::string script = text.substr(at, end - at) + "| " + qt::ShellQuote(qt::BinPath("quilcfg")) + " 1";
  qt::TempDir dir;
  int rc = -1;
  qt::Sh("cd " + qt::ShellQuote(dir.path()) + " && " + script + " >/dev/null", &rc);
  ASSERT_EQ(rc, 0) << script;
  qt::SettingsFields want;
  want.add = 1;
  want.addList = listDir + "ADS.LST";
  want.strip = 1;
  want.stripList = listDir + "STRIP.LST";
  want.deepMode = 1;
  want.deletePercent = 95;
  want.logPercent = 70;
  want.logPath = "QUILLET.LOG";
  EXPECT_EQ(qt::ReadFile(dir / "quillet.1"), qt::SettingsBytes(want)) << script;
}

}  // namespace kit
