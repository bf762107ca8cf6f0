// The door layer's back-end interface: one caller's line, opened by DoorInit for a remote
// caller. door/uart and door/fossil each implement it; door.cpp holds everything else.
#pragma once

#include <cstddef>

#include "door/door.h"
#include "dos/text.h"

// Opens the line the node's records describe. On failure: false, and *failure holds the
// kit's message for the local screen.
bool DoorLineOpen(const DoorNode& node, Text* failure);
// Sends the bytes; false when the line is gone (the caller hung up), after which nothing more
// is sent.
bool DoorLineWrite(const char* bytes, size_t n);
// Closes the line at program exit.
void DoorLineClose();

// Shared by the back ends: writes all n bytes to the descriptor, waiting while it is full.
// False on a hang-up or when the line stays blocked for longer than a minute.
bool DoorWriteAll(int fd, const char* bytes, size_t n);

// The character that leads every start-up message of the kit (CP437 0xFE, a small square).
constexpr char kDoorMark = '\xFE';
