// The settings record of one node: which passes run, the paths of the strip list, the
// advertisement list and the deep-mode log, and the two percentages of deep mode. One record
// of 189 bytes is the whole settings file "quillet.<node>" (no header, no version); it is
// written by the settings editor and read by the main program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/text.h"

constexpr size_t kSettingsRecordSize = 189;
constexpr int kSettingsPathMax = 60;

// A path field: a length byte (0-60) and 60 character bytes; the bytes after the text carry no
// meaning and are kept as they are.
using SettingsPath = uint8_t[1 + kSettingsPathMax];

// The record byte for byte; booleans are written as 0 and 1, and any non-zero byte reads as yes.
struct SettingsRecord {
  uint8_t StripEnabled;        // 0: run the strip pass
  uint8_t AddEnabled;          // 1: run the advertisement pass
  SettingsPath StripListPath;  // 2
  SettingsPath AddListPath;    // 63
  SettingsPath LogPath;        // 124
  uint8_t RandomNames;         // 185: random name for the built advertisement
  uint8_t DeepMode;            // 186: run the deep pass inside the strip pass
  uint8_t DeletePercent;       // 187: printable share at or above which a member is deleted
  uint8_t LogPercent;          // 188: printable share above which a member is logged
};
static_assert(sizeof(SettingsRecord) == kSettingsRecordSize);
static_assert(offsetof(SettingsRecord, StripListPath) == 2);
static_assert(offsetof(SettingsRecord, AddListPath) == 63);
static_assert(offsetof(SettingsRecord, LogPath) == 124);
static_assert(offsetof(SettingsRecord, RandomNames) == 185);
static_assert(offsetof(SettingsRecord, LogPercent) == 188);

inline bool IsYes(uint8_t b) { return b != 0; }

// The text of a path field. A length byte above 60 would reach into the next field; the text
// is cut to the field's 60 characters.
Text PathText(const SettingsPath& field);
// Stores the first 60 characters of the text; the bytes after it are left alone.
void SetPathText(SettingsPath& field, const Text& path);

// "quillet." followed by the node text exactly as typed ("01" and "1" are different files).
Text SettingsFileName(const Text& node);

// Reads exactly one record from the node's settings file in the current directory. A missing
// or unreadable file or one shorter than a record stops the program with a run-time error
// (2, 3, 5, or 100 for a short file); bytes after the record are never read.
void LoadSettings(const Text& node, SettingsRecord& rec);
