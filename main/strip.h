// The strip pass: members of an uploaded ZIP or LZH archive whose names are on the sysop's
// strip list (other boards' advertisements and the like), or whose contents are, by their
// signature, are reported and deleted.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dos/text.h"
#include "main/engines.h"

// One name of the strip list: at most 30 characters, in capitals.
constexpr int kStripNameMax = 30;

struct StripEntry {
  Text name;
  StripEntry* next = nullptr;
};

// A member's contents as the strip list knows them: the uncompressed size in bytes and the
// CRC-32 of the bytes (the ZIP format's CRC, whatever the archive's format).
struct StripSignature {
  uint64_t size = 0;
  uint32_t crc = 0;
};

// A hash set of signatures (open addressing, linear probing, never more than half full), its
// slots from the heap: a look-up costs the same for a list of ten signatures as for 100,000.
struct SignatureSet {
  struct Slot {
    uint64_t size;
    uint32_t crc;
    uint32_t used;
  };
  Slot* slots = nullptr;
  uint32_t capacity = 0;  // 0 or a power of two
  uint32_t count = 0;
};

// Runs from the file's last line to its first (each entry is put in front of the ones read
// before); order plays no part in matching. Beside the names, the signature lines' signatures,
// and their sizes alone (which members of an LZH upload are worth extracting).
// A text pattern of the strip list: a line "~TEXT". A line of the upload's description file
// (FILE_ID.DIZ, DESC.SDI) that holds TEXT, in any case, is another board's and is removed.
struct TextPattern {
  Text text;  // in capitals, at most 254 characters
  TextPattern* next = nullptr;
};

struct StripList {
  StripEntry* head = nullptr;
  TextPattern* patterns = nullptr;
  SignatureSet signatures;
  SignatureSet sizes;  // crc 0
};

// Reads the strip list file: every line is one entry, empty lines included; nothing is trimmed;
// each line is cut at 255 characters, turned into capitals (a-z only) and cut to 30. A line
// that is a signature line (ParseSignatureLine) gives its signature too; it stays a name entry
// as every line is, one that no DOS name can match. An empty path gives an empty list (a sysop
// may run deep mode without a list of names). A file that can't be opened or read, or a heap
// that runs out, stops the program with a run-time error at LoadStripList. A line that starts
// with "~" and holds more gives a text pattern too (TextPattern).
StripList LoadStripList(const Text& path);
// The program keeps its list to the end; tests and tools give theirs back.
void FreeStripList(StripList& list);

// True when an entry equals the member name in capitals (same length, same characters).
bool IsUnwanted(const StripList& list, const Text& memberName);
// True when the list holds a signature line of that size and CRC-32; and of that size.
bool IsUnwantedContent(const StripList& list, const StripSignature& sig);
bool HasSignatureOfSize(const StripList& list, uint64_t size);

// A signature line: blanks (space, tab), "=", the size in decimal (1 to 20 digits, at most
// 2^64 - 1, no sign), ":", the CRC-32 in exactly 8 hexadecimal digits (either case), blanks,
// and then the end of the line or ";" and a comment (anything). No DOS file name holds "=" or
// ":". False, with *sig untouched, for every other line.
bool ParseSignatureLine(const Text& line, StripSignature* sig);

// "=SIZE:CRC ; comment", the CRC in 8 capital hexadecimal digits ("=SIZE:CRC" alone for an
// empty comment), cut at 255 characters as every text is. The comment's control bytes (C0,
// DEL, 0x80-0x9F) are written as "?", so that the line stays one line of a DOS text and a
// member's name never drives a terminal. Inline: quilarc writes the same lines.
inline Text SignatureLine(const StripSignature& sig, const Text& comment) {
  char head[40];
  std::snprintf(head, sizeof head, "=%llu:%08X", static_cast<unsigned long long>(sig.size),
                static_cast<unsigned>(sig.crc));
  Text line(head);
  if (comment.empty()) return line;
  line += " ; ";
  for (int i = 0; i < comment.size(); ++i) {
    const uint8_t c = comment.byte(i);
    line += c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ? '?' : comment[i];
  }
  return line;
}

// Reports and deletes every member of the upload whose whole stored name is on the list, or
// whose signature is; nothing for an upload that is neither "ZIP" nor "LHA"/"LZH". The members
// found are deleted together, by where they lie in the archive (one rewrite, whatever their
// number, and no member of the same or a similar name with them), then each gets its line, in
// the archive's order: "[UNWANTED!]" when it is gone, "[UNWANTED, NOT DELETED!]" when the
// engine could not rewrite the archive.
// A ZIP member's signature is its central record's uncompressed size and CRC-32 (no member
// data is read). An LZH header holds a CRC-16 only: a member whose unpacked size is a listed
// signature's size is extracted, alone, into a fresh directory of the passes' own inside
// workDir (as the deep pass makes its copies: each copy a new file, never opened over another
// or through a link), its CRC-32 taken from the copy and the copy erased; only a member that
// extracts clean (its CRC-16 right) and whole is matched. With no work directory (empty or
// missing) or no room for that directory, LZH members are matched by name only, without a
// line or an error. Directory entries are never matched by signature.
// The copies count against the run's weighing budget (WeighBudget in engines.h; none gives
// the pass one of the default for the upload): a member whose copy runs into the limit is not
// matched by signature, nor any after it, and it gets the line "[WEIGH LIMIT, NOT WEIGHED!]";
// the members matched before go as ever.
// run: the run's one rewrite, into whose plan the deletions go and whose commit the lines
// wait for; none: the pass rewrites the upload itself at its end.
class RunRewrite;
void StripPass(const StripList& list, const Text& uploadPath, const Text& workDir = Text(),
               WeighBudget* budget = nullptr, RunRewrite* run = nullptr);

// "[NAME        ] ....... [UNWANTED!]" (or "[UNWANTED, NOT DELETED!]"): the part of the name
// after its last backslash, cut or padded to 12; 72 characters.
Text UnwantedLine(const Text& memberName, bool deleted = true);
