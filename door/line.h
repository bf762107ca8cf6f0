// The door layer's back-end interface: one caller's line, opened by DoorInit for a remote
// caller. door/uart and door/fossil each implement it; door.cpp holds everything else.
#pragma once

#include <cstddef>
#include <string>

#include "door/door.h"
#include "dos/text.h"

// Opens the line the node's records describe. On failure: false, *failure holds the kit's
// message for the local screen and *note the line after it that says what to fix.
bool DoorLineOpen(const DoorNode& node, Text* failure, std::string* note);
// The line the node's records describe, looked at without opening it (nothing is sent, no
// setting of the device changes): *what names it as the run would ("COM2 (byte 1118 of
// SXDOOR.1) is /dev/ttyS1", "FOSSIL_FD=5"); false with *problem when the run could not open it.
bool DoorLineCheck(const DoorNode& node, std::string* what, std::string* problem);
// Sends the bytes; false when the line is gone (the caller hung up), after which nothing more
// is sent.
bool DoorLineWrite(const char* bytes, size_t n);
// Closes the line at program exit.
void DoorLineClose();

// Shared by the back ends: writes all n bytes to the descriptor, waiting while it is full, and
// always returns in bounded time: false on a hang-up, when the caller has taken no byte for
// kDoorStallMs, or when the bytes are not all taken within kDoorWriteMs. The descriptor may be
// blocking: a blocked write is interrupted (by a timer signal) to look at the clock, so the
// descriptor's own flags, which may be the board's, are never changed.
bool DoorWriteAll(int fd, const char* bytes, size_t n);
// Waits until what was written to the terminal has left it (tcdrain), for kDoorWriteMs at the
// most; false when it did not.
bool DoorDrain(int fd);

// A line that takes no byte for 10 seconds has a caller who stopped reading (at 300 bit/s a
// byte leaves every 33 ms); no line is given more than a minute for one write (the longest
// line, 255 backspaces sent as three bytes each, needs 26 seconds at 300 bit/s).
constexpr int kDoorStallMs = 10000;
constexpr int kDoorWriteMs = 60000;

// The character that leads every start-up message of the kit (CP437 0xFE, a small square).
constexpr char kDoorMark = '\xFE';
