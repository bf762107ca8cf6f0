// System/X's node files: CONFIG.<node> in the System/X directory and SXDOOR.<node> in the
// door-file directory named by CONFIG. Both are fixed-size records; texts are stored as a
// length byte followed by the characters. Only the fields named here are ever looked at; the
// programs never write either file.
#pragma once

#include <cstddef>

// CONFIG.<node>: one record of 10000 bytes.
constexpr size_t kConfigRecordSize = 10000;
constexpr size_t kConfigDoorFileDir = 174;  // directory holding SXDOOR.<node>
constexpr size_t kConfigWorkDir = 357;      // scratch directory of the upload passes

// SXDOOR.<node>: one record of 1453 bytes.
constexpr size_t kSxdoorRecordSize = 1453;
constexpr size_t kSxdoorUserName = 0;  // at most 30 characters
constexpr size_t kSxdoorUserNameMax = 30;
constexpr size_t kSxdoorLocation = 31;
constexpr size_t kSxdoorConference = 827;
constexpr size_t kSxdoorUploadPath = 858;  // full path of the file just uploaded
constexpr size_t kSxdoorBaudRate = 1114;   // 32-bit signed, little-endian; 0 = local log-on
// The caller's serial port as a COM number (1 = COM1, ...; 0 means COM1). The byte follows
// the baud rate and lies outside every field the upload passes read.
constexpr size_t kSxdoorComPort = 1118;
