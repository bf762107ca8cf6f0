// A board other than System/X in a temporary directory: its file area, a node directory for
// the drop file, the settings file with its keys, a strip list and an advertisement list; and
// the built quillet run on an upload there, as a board's upload tester runs it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "anyboard/dropfiles.h"
#include "passes/passes.h"
#include "support/runner.h"
#include "support/tempdir.h"
#include "support/zipdata.h"

namespace at {

// The upload every test starts from: another board's advertisement (on the strip list) and a
// program that must come through untouched.
inline pt::Files Members() {
  return {{"OTHERBBS.TXT", "Call the Other BBS at 555-0199!\r\n"}, {"GAME.EXE", qt::BinaryData(3000, 7)}};
}

struct Board {
  qt::TempDir dir;
  std::string root = dir.path();
  std::string files = root + "/files/main";
  std::string node = root + "/node1";
  std::string tmp = root + "/tmp";
  std::string settings = root + "/quillet.env";
  std::string stripList = root + "/STRIP.LST";
  std::string advertList = root + "/ADS.LST";
  std::string advertTemplate = root + "/ADVERT.TXT";

  Board() {
    qt::MakeDirs(files);
    qt::MakeDirs(node);
    qt::MakeDirs(tmp);
    qt::WriteFile(stripList, "OTHERBBS.TXT\r\n");
    qt::WriteFile(advertList, "1\r\n" + advertTemplate + "\r\n");
  }
  // A ZIP upload made by Info-ZIP zip, in the file area (or dir).
  std::string Zip(const std::string& name, const pt::Files& members = Members(), const std::string& in = "") const {
    const std::string d = in.empty() ? files : in;
    qt::MakeDirs(d);
    const std::string made = pt::MakeZip(root, "made.zip", members);
    const std::string to = d + "/" + name;
    std::rename(made.c_str(), to.c_str());
    return to;
  }
  std::string Lzh(const std::string& name, const pt::Files& members = Members()) const {
    const std::string made = pt::MakeLzh(root, "made.lzh", members);
    const std::string to = files + "/" + name;
    std::rename(made.c_str(), to.c_str());
    return to;
  }
  std::string Arj(const std::string& name, const pt::Files& members = Members()) const {
    const std::string made = pt::MakeArj(root, "made.arj", members);
    const std::string to = files + "/" + name;
    std::rename(made.c_str(), to.c_str());
    return to;
  }
  std::string Settings(const std::string& lines) const {
    qt::WriteFile(settings, lines);
    return settings;
  }
  // The keys that strip with the board's list.
  std::string StripSettings() const { return Settings("STRIP=yes\r\nSTRIP_LIST=" + stripList + "\r\n"); }
  std::string DropFile(const std::string& name, const std::vector<std::string>& lines,
                       const std::string& end = "\r\n") const {
    qt::WriteFile(node + "/" + name, dt::Joined(lines, end));
    return node + "/" + name;
  }
  // quillet with these arguments, as a board's tester line starts it: TMPDIR inside the board
  // (to see that the private work directory goes again).
  qt::RunResult Run(const std::vector<std::string>& args, qt::RunOptions o = {}, const char* program = "quillet") const {
    o.args = args;
    o.env["TMPDIR"] = tmp;
    if (o.cwd.empty()) o.cwd = root;
    return qt::Run(qt::BinPath(program), o);
  }
  bool TmpEmpty() const { return qt::TreeSnapshot(tmp).empty(); }
};

inline std::vector<std::string> SortedNames(const std::string& zip) {
  std::vector<std::string> n = pt::ZipNames(zip);
  std::sort(n.begin(), n.end());
  return n;
}

}  // namespace at
