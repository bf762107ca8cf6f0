// What the programs are expected to show, written out here on its own (not taken from the
// program's code), for the end-to-end tests.
#pragma once

#include <string>

namespace qt {

inline const std::string kCrLf = "\r\n";

// The plain text of the banner's third line. The program keeps it scrambled; the tests check
// that this text does not appear in the built binaries.
inline const std::string kTagline = "Strips, scans and tags your uploads!";

// The four banner lines, each with CR LF.
inline std::string BannerBytes() {
  return "." + std::string(38, '-') + "." + kCrLf +
         "| Quillet v1.0" + std::string(36 - 12, ' ') + " |" + kCrLf +
         "| " + kTagline + " |" + kCrLf +
         "`" + std::string(38, '-') + "'" + kCrLf;
}

// A normal run that does nothing: the banner and one empty line.
inline std::string QuietRunBytes() { return BannerBytes() + kCrLf; }

// The kit's usage line and, under it, the line that names the program and its ways in (what
// a start-up without a node number shows).
inline std::string DoorUsageMessage(const std::string& program) {
  return "Usage  : DOORNAME <Node Number>" + kCrLf + "Quillet: " + program + " NODE | " + program +
         " --upload PATH | " + program + " --help";
}

// A stop of the door's start-up on the local screen.
inline std::string DoorStopBytes(const std::string& message) {
  const std::string kit = "System/X DoorKit v2.10";
  return kit + kCrLf + std::string(kit.size(), '-') + kCrLf + message + kCrLf;
}

inline std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace qt
