// The drop files other boards write for the programs they start, read for the facts an
// advertisement quotes and for the caller's line. Which form a file is comes from its name, in
// any case (door32.sys is how boards on Linux name DOOR32.SYS):
//
//   DOOR.SYS          31 lines (the first form) or 52 (the later one); line 2 the speed,
//                     4 the node, 10 the user's name, 11 where the user calls from, 24 the
//                     conference, 36 (52 lines only) the alias (line 1, the port, is not
//                     read: boards write it in more than one way)
//   DOOR32.SYS        11 lines: 1 the comm type (0 local, 1 serial, 2 telnet), 2 the
//                     descriptor of the line, 3 the speed, 6 the real name, 7 the alias,
//                     11 the node
//   DORINFO<n>.DEF    12 or 13 lines: 5 "2400 BAUD,N,8,1", 7 and 8 the caller's
//                     first and last name, 9 where the caller lives; the node is n
//   CHAIN.TXT         31 lines or more: 2 the alias, 3 the real name, 21 the speed ("KB" for
//                     a local log-on)
//
// Lines end in CR LF or LF; a 0x1A byte ends the file. A fact the form lacks is empty.
#pragma once

#include <string>
#include <string_view>

enum class DropForm { DoorSys31, DoorSys52, Door32, DorInfo, ChainTxt };

struct DropFacts {
  DropForm form = DropForm::DoorSys52;
  std::string name;  // the alias where the form has one and it is given, else the name
  std::string location;
  std::string conference;
  std::string baud;  // decimal, "0" for a local log-on; empty when the form says nothing
  int node = 0;      // 0: the file names none
  int commType = 0;  // DOOR32.SYS only: 0 local, 1 serial, 2 telnet
  int handle = -1;   // DOOR32.SYS only: the line's descriptor
};

// The form's name as the messages give it ("DOOR.SYS (52 lines)").
const char* DropFormName(DropForm form);

// Reads the drop file at the host path. False with why (one line) when it can't be read, its
// name is none of the forms', it is cut short or a line it needs is absurd (not a number where
// one belongs, a control byte, longer than 255 characters).
bool ReadDropFile(const std::string& hostPath, DropFacts* facts, std::string* why);
// The same over the bytes of a file of that name (its last part is what counts).
bool ParseDropFile(std::string_view fileName, std::string_view bytes, DropFacts* facts,
                   std::string* why);
