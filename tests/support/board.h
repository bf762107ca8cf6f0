// A System/X board tree in a temporary directory, written byte by byte at the record offsets
// System/X uses (independently of the program's own layout constants, so that a wrong offset
// in the program shows up as a failing test):
//
//   <root>/BBS/CONFIG.<n>        10000 bytes: door-file directory at 174, work directory at 357
//   <root>/BBS/DOOR/SXDOOR.<n>   1453 bytes: name 0, location 31, conference 827, upload 858,
//                                baud rate 1114 (int32 LE), COM port 1118
//   <root>/UP/                   uploads
//   <root>/WORK/                 the work directory
//   <root>/NODE/quillet.<node>   189 bytes of settings, in the directory the program starts in
//
// Paths stored in the records are host paths by default; with useDrive they are DOS paths on
// drive D: (DOSDRIVE_D=<root>), as a board in an emulator would have them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/runner.h"
#include "support/tempdir.h"

namespace qt {

// A length byte and the characters, at offset off of rec.
inline void PutText(std::string& rec, size_t off, const std::string& text) {
  rec[off] = static_cast<char>(static_cast<uint8_t>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) rec[off + 1 + i] = text[i];
}

inline void PutInt32(std::string& rec, size_t off, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) rec[off + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

struct ConfigFields {
  std::string doorFileDir;
  std::string workDir;
};
inline std::string ConfigBytes(const ConfigFields& c) {
  std::string rec(10000, '\0');
  PutText(rec, 174, c.doorFileDir);
  PutText(rec, 357, c.workDir);
  return rec;
}

struct SxdoorFields {
  std::string userName;
  std::string location;
  std::string conference;
  std::string uploadPath;
  int32_t baudRate = 0;
  uint8_t comPort = 0;
};
inline std::string SxdoorBytes(const SxdoorFields& s) {
  std::string rec(1453, '\0');
  PutText(rec, 0, s.userName);
  PutText(rec, 31, s.location);
  PutText(rec, 827, s.conference);
  PutText(rec, 858, s.uploadPath);
  PutInt32(rec, 1114, s.baudRate);
  rec[1118] = static_cast<char>(s.comPort);
  return rec;
}

struct SettingsFields {
  uint8_t strip = 0, add = 0;
  std::string stripList, addList, logPath;
  uint8_t randomNames = 0, deepMode = 0, deletePercent = 0, logPercent = 0;
};
inline std::string SettingsBytes(const SettingsFields& s) {
  std::string rec(189, '\0');
  rec[0] = static_cast<char>(s.strip);
  rec[1] = static_cast<char>(s.add);
  PutText(rec, 2, s.stripList);
  PutText(rec, 63, s.addList);
  PutText(rec, 124, s.logPath);
  rec[185] = static_cast<char>(s.randomNames);
  rec[186] = static_cast<char>(s.deepMode);
  rec[187] = static_cast<char>(s.deletePercent);
  rec[188] = static_cast<char>(s.logPercent);
  return rec;
}

class Board {
 public:
  explicit Board(bool useDrive = false) : useDrive_(useDrive) {
    for (const char* d : {"BBS/DOOR", "UP", "WORK", "NODE"}) MakeDirs(dir_ / d);
    config.doorFileDir = Path("BBS\\DOOR");
    config.workDir = Path("WORK");
    sxdoor.userName = "JOHN DOE";
    sxdoor.location = "SPRINGFIELD, IL";
    sxdoor.conference = "MAIN";
    sxdoor.uploadPath = Path("UP\\GAME.ZIP");
  }

  const std::string& root() const { return dir_.path(); }
  std::string host(const std::string& rel) const { return dir_ / rel; }
  // The directory the program is started in.
  std::string nodeDir() const { return host("NODE"); }

  // A path below the root as the records hold it (rel uses backslashes).
  std::string Path(const std::string& rel) const {
    if (useDrive_) return "D:\\" + rel;
    std::string p = rel;
    for (char& c : p)
      if (c == '\\') c = '/';
    return dir_.path() + "/" + p;
  }

  // SYSTEM as the board sets it.
  std::string SystemDir() const { return Path("BBS"); }

  // The environment a run in this board needs.
  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env{{"SYSTEM", SystemDir()}};
    if (useDrive_) env["DOSDRIVE_D"] = dir_.path();
    return env;
  }

  // A run of node 1 as the board starts a door: the node number as the argument, the board's
  // environment, started in the node directory.
  RunOptions NodeRun() const {
    RunOptions o;
    o.args = {"1"};
    o.env = Env();
    o.cwd = nodeDir();
    return o;
  }

  // The node files; names as given, so that a test can leave one out or misname it.
  void WriteConfig(const std::string& name = "CONFIG.1") const { WriteFile(host("BBS/" + name), ConfigBytes(config)); }
  void WriteSxdoor(const std::string& name = "SXDOOR.1") const {
    WriteFile(host("BBS/DOOR/" + name), SxdoorBytes(sxdoor));
  }
  void WriteSettings(const std::string& name = "quillet.1") const {
    WriteFile(host("NODE/" + name), SettingsBytes(settings));
  }
  void WriteUpload(const std::string& bytes, const std::string& name = "GAME.ZIP") const {
    WriteFile(host("UP/" + name), bytes);
  }
  // A directory where the file rel was, for "cannot open it" cases.
  void DirectoryInstead(const std::string& rel) const {
    std::remove(host(rel).c_str());
    MakeDirs(host(rel));
  }
  // All of them for node 1, with an upload of 1000 bytes.
  void WriteAll() const {
    WriteConfig();
    WriteSxdoor();
    WriteSettings();
    WriteUpload(std::string(1000, 'u'));
  }

  ConfigFields config;
  SxdoorFields sxdoor;
  SettingsFields settings;

 private:
  TempDir dir_;
  bool useDrive_;
};

// The FOSSIL build's line handed over as the board does it: the child's end of the pair in
// FOSSIL_FD (kept open in the child), the test's end, when still open, read as the caller's.
inline void HandOverFossilLine(RunOptions& o, const SocketPair& line) {
  o.env["FOSSIL_FD"] = std::to_string(line.fds[1]);
  o.inherit = {line.fds[1]};
  o.lineFd = line.fds[0];
}

// Every case with each of the two builds, for a test whose parameter is a case and a program.
template <typename Case, size_t N>
std::vector<std::tuple<Case, const char*>> ForBothBuilds(const Case (&cases)[N]) {
  std::vector<std::tuple<Case, const char*>> v;
  for (const Case& c : cases)
    for (const char* program : {"quillet", "quilletfos"}) v.emplace_back(c, program);
  return v;
}

// Names the instances of a test whose parameter is a case (with a name) and the program of one
// build: "<case>_Uart" for quillet, "<case>_Fossil" for quilletfos.
struct CaseAndBuildName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    const std::string program = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) + "_" + (program == "quillet" ? "Uart" : "Fossil");
  }
};

}  // namespace qt
