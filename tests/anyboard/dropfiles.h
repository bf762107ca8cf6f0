// Drop files written as the boards write them: every line ended by CR LF (or LF where a board
// on Linux writes that), the documented number of lines, the fields at their line numbers.
#pragma once

#include <string>
#include <vector>

namespace dt {

struct Caller {
  std::string name = "Rick Greer";
  std::string alias = "Sparrow";
  std::string location = "Lewisville, Tx.";
  std::string conference = "7";
  std::string port = "COM1:";
  std::string baud = "38400";
  std::string node = "3";
};

inline std::string Joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// DOOR.SYS: the 31 lines of the first form, or all 52.
inline std::vector<std::string> DoorSysLines(const Caller& c, bool longForm) {
  std::vector<std::string> l = {c.port, c.baud, "8", c.node, "115200", "Y", "Y", "Y", "Y", c.name, c.location,
                                "214 221-7814", "214 221-7814", "PASSWORD", "110", "1456", "03/14/88", "7560",
                                "126", "GR", "23", "Y", "1,2,3,4,5,6,7", c.conference, "01/01/99", "1", "Z", "0",
                                "0", "0", "999999"};
  if (!longForm) return l;
  for (const char* more : {"10/22/88", "C:\\GAP\\MAIN", "C:\\GAP\\GEN", "Sysop Name"}) l.push_back(more);
  l.push_back(c.alias);
  for (const char* more : {"00:05", "Y", "Y", "Y", "7", "0", "01/01/99", "10:00", "09:00", "32768", "0", "0", "0",
                           "A comment", "0", "0"})
    l.push_back(more);
  return l;
}

// DOOR32.SYS, 11 lines.
inline std::vector<std::string> Door32Lines(const Caller& c, int commType, int handle) {
  return {std::to_string(commType), std::to_string(handle), c.baud, "Mystic BBS v1.12", "1", c.name, c.alias,
          "110", "60", "1", c.node};
}

// DORINFO<n>.DEF, 13 lines (the last one, "-1", left out by some boards).
inline std::vector<std::string> DorInfoLines(const Caller& c, const std::string& port = "COM1",
                                             const std::string& speed = "2400 BAUD,N,8,1") {
  const size_t blank = c.name.find(' ');
  return {"Dix Bates BBS", "Dick", "Dennison", port, speed, "0", c.name.substr(0, blank),
          blank == std::string::npos ? "" : c.name.substr(blank + 1), c.location, "1", "10", "60", "-1"};
}

// CHAIN.TXT, 31 lines.
inline std::vector<std::string> ChainLines(const Caller& c, const std::string& speed = "2400") {
  return {"27", c.alias, c.name, "", "25", "M", "100", "10/14/91", "80", "25", "255", "0", "0", "1", "1", "86220",
          "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "911022.LOG", "BBS.LOG", speed, "1", "B.U.G. Bytes BBS",
          "Pat Marr", "64000", "0", "1079", "19", "2", "2", "8N1"};
}

}  // namespace dt
