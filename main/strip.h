// The strip pass: members of an uploaded ZIP or LZH archive whose names are on the sysop's
// strip list (other boards' advertisements and the like) are reported and deleted.
#pragma once

#include "dos/text.h"
#include "main/engines.h"

// One name of the strip list: at most 30 characters, in capitals.
constexpr int kStripNameMax = 30;

struct StripEntry {
  Text name;
  StripEntry* next = nullptr;
};

// Runs from the file's last line to its first (each entry is put in front of the ones read
// before); order plays no part in matching.
struct StripList {
  StripEntry* head = nullptr;
};

// Reads the strip list file: every line is one entry, empty lines included; nothing is trimmed;
// each line is cut at 255 characters, turned into capitals (a-z only) and cut to 30. An empty
// path gives an empty list (a sysop may run deep mode without a list of names). A file that
// can't be opened or read stops the program with a run-time error at LoadStripList.
StripList LoadStripList(const Text& path);
// The program keeps its list to the end; tests and tools give theirs back.
void FreeStripList(StripList& list);

// True when an entry equals the member name in capitals (same length, same characters).
bool IsUnwanted(const StripList& list, const Text& memberName);

// Reports and deletes every member of the upload whose whole stored name is on the list;
// nothing for an upload that is neither "ZIP" nor "LHA"/"LZH". The members found are deleted
// together, by where they lie in the archive (one rewrite, whatever their number, and no
// member of the same or a similar name with them), then each gets its line, in the archive's
// order: "[UNWANTED!]" when it is gone, "[UNWANTED, NOT DELETED!]" when the engine could not
// rewrite the archive.
void StripPass(const StripList& list, const Text& uploadPath);

// "[NAME        ] ....... [UNWANTED!]" (or "[UNWANTED, NOT DELETED!]"): the part of the name
// after its last backslash, cut or padded to 12; 72 characters.
Text UnwantedLine(const Text& memberName, bool deleted = true);
