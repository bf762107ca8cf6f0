// System/X DoorKit: the door toolkit through which the main program reaches the caller.
//
// DoorInit reads the node number, finds System/X's node files through the environment
// variable SYSTEM and opens the caller's line; DoorWriteLine sends one line to the caller and
// to the local screen. The kit comes in two builds with the same interface, linked as one of
// the libraries door_uart (a serial device driven directly) and door_fossil (a line handed
// over by the board as an open descriptor). A local log-on (baud rate 0) has no line.
#pragma once

#include <cstdint>

#include "dos/text.h"

// The kit's name as shown above its start-up messages.
constexpr const char* kDoorKitName = "System/X DoorKit v2.10";

// Runs before anything else of the program. On any failure it clears the local screen, shows
// the kit's name, a line of hyphens and the message, and ends the program with exit code 0.
// The line is closed again at program exit (registered with atexit). After the node number,
// "-f FILE" names a start-up file (door/startfile.h), read before anything else is looked at;
// other arguments after the node are ignored.
void DoorInit(int argc, char** argv);

// A line that the program shows after the kit's own usage line (when DoorInit finds no
// argument): the program's name and its ways in. Set before DoorInit; none by default.
void DoorSetUsageNote(const Text& note);

// The text and CR LF to the caller's line (when there is one; a backspace goes out as
// backspace, space, backspace) and to the local screen.
void DoorWriteLine(const Text& line);

// a-z turned into A-Z; every other byte unchanged.
Text UpperCase(const Text& s);

// True when the path names an existing file (not a directory).
bool FileExists(const Text& path);

// For a run without DoorInit (an upload handed over by another board): the caller's line is
// the open descriptor fd, which the board left open for the program and keeps (it is written
// to in bounded time, never changed or closed). Lines then go there and to the local screen.
void DoorUseDescriptorLine(int fd);

// What DoorInit learnt about the node; valid after it returned.
struct DoorNode {
  int number = 0;          // 1..255
  int32_t baudRate = 0;    // the caller's speed; 0 for a local log-on
  uint8_t recordPort = 0;  // the COM number SXDOOR.<node> holds (0: none)
  bool hasLine = false;    // the caller's line is open
};
const DoorNode& DoorNodeInfo();

// Closes the caller's line (the UART build restores the device's settings; the FOSSIL build
// leaves the handed-over descriptor alone). Safe to call twice.
void DoorDone();
