// A node's board tree for the benchmarks that run quillet itself: System/X's node files, the
// node's settings and the command line, laid out in a scratch directory. The records are the
// tests' own byte-by-byte builders (tests/support/board.h).
#pragma once

#include <filesystem>
#include <string>

#include "bench/bench_common.h"
#include "support/board.h"

namespace bench {

// A fresh scratch directory holding BBS/DOOR (the node files), UP (the upload), WORK (the work
// directory), NODE (where quillet starts, with its settings) and SRC (files to pack); empty
// when it cannot be made.
inline std::string MakeBoardDir(const std::string& name) {
  const std::string dir = MakeScratchDir(name);
  if (dir.empty()) return dir;
  for (const char* d : {"BBS/DOOR", "UP", "WORK", "NODE", "SRC"})
    std::filesystem::create_directories(dir + "/" + d);
  return dir;
}

// CONFIG.1, SXDOOR.1 naming the upload UP/upload, and the node's settings quillet.1.
inline bool WriteNode(const std::string& dir, const std::string& upload,
                      const qt::SettingsFields& settings) {
  qt::ConfigFields config{dir + "/BBS/DOOR", dir + "/WORK"};
  qt::SxdoorFields sx;
  sx.userName = "JOHN DOE";
  sx.uploadPath = dir + "/UP/" + upload;
  return WriteAll(dir + "/BBS/CONFIG.1", qt::ConfigBytes(config)) &&
         WriteAll(dir + "/BBS/DOOR/SXDOOR.1", qt::SxdoorBytes(sx)) &&
         WriteAll(dir + "/NODE/quillet.1", qt::SettingsBytes(settings));
}

// The shell command of a run of node 1, its output into OUT.
inline std::string QuilletCommand(const std::string& dir, const std::string& bin) {
  return "cd " + Quote(dir + "/NODE") + " && env SYSTEM=" + Quote(dir + "/BBS") + " " +
         Quote(bin + "/quillet") + " 1 >" + Quote(dir + "/OUT") + " 2>&1";
}

}  // namespace bench
