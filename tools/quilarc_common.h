// What quilarc's ZIP and LZH sides share: the output line, the directory `x` extracts into and
// the scratch directory `t` extracts into.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "dos/text.h"

// How long `d` and `a` wait for a run (or another quilarc) that holds the archive's lock.
constexpr uint32_t kQuilarcLockWaitMs = 60000;

// Before `d` and `a`: the archive locked through the engine's lock (as a run locks its upload),
// then what a killed rewrite left next to it finished by the engine's recovery. 0, or the
// lock's status (32 when another process kept the archive locked).
inline uint16_t QuilarcLockAndRecover(const Text& archive, uint16_t (*lock)(const Text&, uint32_t),
                                      uint16_t (*recover)(const Text&)) {
  if (const uint16_t locked = lock(archive, kQuilarcLockWaitMs)) return locked;
  recover(archive);
  return 0;
}

// The archive the command works on, named by every message on standard error.
void QuilarcSetArchive(const char* archive);
// One message on standard error: "quilarc: ", the archive, ": " and the text (printf form).
// Control bytes of the archive's name are shown as "?": a caller chose the upload's name.
void QuilarcError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether a message was given since the start of the command (so that the final line on
// standard error is not said twice).
bool QuilarcErrorSaid();

// `d`'s choice, made before anything is written: picked[i] is 1 when one of the masks (each
// cut and matched as the engines' mask delete takes it) matches stored[i]. 0, or
// kStatusNoMatch when a mask matches no member (each such mask named on standard error), or
// kStatusNoMemory; on a failure nothing is picked.
// The stored names are count of them, the i-th given by storedAt(i) (no list of 65,535
// names of 256 bytes each is held).
uint16_t QuilarcPickMembers(size_t count, const std::function<Text(size_t)>& storedAt, int masks,
                            char** mask, std::vector<uint8_t>* picked);

// The same over an engine's directory list (entries linked by next, from first): the
// positions (pos(entry), what the engine's delete by entries takes) of the members picked.
template <typename Entry, typename Name, typename Pos>
uint16_t QuilarcPickPositions(const Entry* first, Name name, Pos pos, int masks, char** mask,
                              std::vector<uint32_t>* positions) {
  std::vector<const Entry*> entries;
  for (const Entry* e = first; e; e = e->next) entries.push_back(e);
  std::vector<uint8_t> picked;
  const uint16_t rc = QuilarcPickMembers(
      entries.size(), [&](size_t i) { return Text(name(*entries[i])); }, masks, mask, &picked);
  size_t i = 0;
  for (const Entry* e = first; e; e = e->next, ++i)
    if (picked[i]) positions->push_back(pos(*e));
  return rc;
}

// One line of output: LF at the end (a host tool), written through the console so that a
// stored name is shown as CP437 glyphs and none of its bytes can drive the terminal.
void QuilarcLine(const Text& t);

// Whether a member's stored name is name, case ignored (a-z), "/" and "\\" taken as one; any
// name for nullptr. What `sig ARCHIVE NAME` picks.
bool QuilarcNameIs(const Text& stored, const char* name);

// The columns of one `v` line, which both engines fill from their own directory entries.
struct QuilarcColumns {
  Text method;           // "-lh5-", "deflate", ...
  Text version;          // the LZH header level ("L1") or the ZIP version needed ("v2.0")
  uint64_t unpacked = 0;
  uint64_t packed = 0;
  uint32_t crc = 0;
  int crcDigits = 8;     // hex digits: 4 for a CRC-16
  uint16_t dosDate = 0;  // DOS packed
  uint16_t dosTime = 0;
  uint8_t attr = 0;      // DOS attribute byte
  Text name;
};
// method, version, unpacked, packed, CRC, date and time, attributes, two blanks, the name
Text QuilarcColumnsLine(const QuilarcColumns& c);

// A change of the current directory for the length of one command, and the way back.
struct QuilarcDirChange {
  Text home;            // the current directory before the change
  bool changed = false;
};

// Makes dir the current directory (nullptr: stays in the current one). 0, or the DOS error,
// which is also reported on standard error. With make, a dir that does not exist is made
// first, with its missing parents (what `x` extracts into).
uint16_t QuilarcEnterDir(const char* dir, QuilarcDirChange& c, bool make = false);
// Back to where QuilarcEnterDir found it (nothing when it did not change).
void QuilarcLeaveDir(QuilarcDirChange& c);

// `a`: the files are stored under their bare names, as archivers store them without a path
// option. A specification with a directory ("..\SRC\*.TXT", "/srv/files/FOO.BIN") is added
// from that directory, the archive named from its drive's root so that it is found from there
// too. add is the engine's add of (archive, specification); its status, or the change's DOS
// error.
unsigned QuilarcAddBare(const Text& archive, const Text& spec,
                        unsigned (*add)(const Text&, const Text&));

// A fresh scratch directory, the current directory while `t` extracts into it.
struct QuilarcScratch {
  std::string host;  // its host path; empty when none was made
  QuilarcDirChange change;
};

// Makes the scratch directory and changes into it: a new directory in TMPDIR (else /tmp) when a
// DOS path reaches it, else a new one below the current directory. 0, or the DOS error, which
// is also reported on standard error.
uint16_t QuilarcEnterScratch(QuilarcScratch& s);
// Changes back and removes the scratch directory with whatever is left in it.
void QuilarcLeaveScratch(QuilarcScratch& s);

// Runs work (which returns a status) with dir as the current directory (nullptr: the current
// one; made with its parents when missing), then changes back. The DOS error when the change
// fails, else work's status.
template <typename Work>
uint16_t QuilarcInDir(const char* dir, Work work) {
  QuilarcDirChange c;
  uint16_t rc = QuilarcEnterDir(dir, c, true);
  if (rc != 0) return rc;
  rc = work();
  QuilarcLeaveDir(c);
  return rc;
}

// The same in a fresh scratch directory, removed afterwards with everything in it.
template <typename Work>
uint16_t QuilarcInScratch(Work work) {
  QuilarcScratch s;
  uint16_t rc = QuilarcEnterScratch(s);
  if (rc == 0) rc = work();
  QuilarcLeaveScratch(s);
  return rc;
}
