// Steps of the ZIP rewrite shared by its files (the copy of kept members and the central
// directory, the add's packing, the plan's walk); not for callers.
#pragma once

#include <cstdint>

#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "zip/zip.h"
#include "zip/zipconsts.h"
#include "zip/zipint.h"

namespace zipw {

// The input buffer of a rewrite. Kept members do not pass through it (the host copies them,
// see CopyOldBytes); it collects the small writes of the central directory.
constexpr uint32_t kBufferSize = 4096;

struct RewriteState {
  RewriteTxn txn;           // the names, and the new archive's creation
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  uint32_t pending = 0;     // bytes collected in buffer for the new archive (central directory)
  // Kept members whose rebuilt local header is byte for byte the old one are not copied one by
  // one: consecutive ones form a run of the old archive that is copied in one piece when
  // something else must be written (see CopyMember). The output is the same.
  uint32_t runFrom = 0;     // offset of the run in the old archive
  uint32_t runLength = 0;   // bytes of the run not yet copied
};
extern RewriteState R;

Text WithBackslashes(Text n);
// The delete's copy buffer (it collects the central directory), or the add's two buffers.
bool GetCopyBuffer();
void FreeCopyBuffer();
bool GetAddBuffers();
void FreeAddBuffers();
// Where the next byte of the new archive goes, the pending run included.
bool NewArchivePosition(uint32_t* pos);
// Copies the pending run of kept members.
bool FlushRun();
// The name a member is written under, with its length. A name longer than 79 characters is
// written whole when it was read whole; the record's name length always says what is written.
struct NameOut {
  const uint8_t* bytes;
  uint16_t length;
};
NameOut EntryName(ZipEntry& e, Text& scratch);
void BuildLocalHeader(const CentralRecord& r, uint8_t (&header)[kZipLocalHeaderSize]);
// The archive's rewrite names, and its transaction's three steps.
RewriteNames NamesOf(const Text& archive);
void BeginRewrite();
// One kept member, as it stands (into the pending run where its header is unchanged).
bool CopyMember(ZipEntry& entry);
// The same for an add, with its open of a disk file of the member's name.
bool CarryOver(ZipEntry& e);
bool WriteCentralDirectory(ZipDirectory& dir);
// The old archive's whole directory with every extra field and comment.
bool ReadOldDirectory(ZipDirectory& dir, FileSpecList& all);
// Releases the rewrite's directory and lists, then commits (ok) or aborts.
void FinishRewrite(bool ok, ZipDirectory& dir, FileSpecList& all);
// The open source file packed into a new member at the new archive's position; keepStamp
// keeps the member's own time stamp instead of the file's.
bool CompressMember(ZipEntry& entry, bool keepStamp = false);
// The files addList finds, after the members of dir.
bool AddFiles(ZipDirectory& dir, const FileSpecList& addList, FileSpecList& found);

// Which members a delete by name drops: those the mask list matches, or those whose stored
// name equals a name (case ignored). They become the plan's positions once the old directory
// is read.
struct DropRule {
  const FileSpecList* masks = nullptr;
  const Text* exact = nullptr;
  bool Drops(const ZipEntry& e) const {
    if (exact) return UpcaseStr(e.name) == UpcaseStr(*exact);
    return MatchSpecList(e.name, *masks);
  }
};

// How a rewrite takes its plan beyond the positions and files it gives.
struct PlanOptions {
  const DropRule* rule = nullptr;  // members dropped by name, found in the old directory
  bool strict = false;             // a position that names no member is refused (9964)
};
// Every rewrite of the engine (zipplan.cpp).
void RunPlan(RewritePlan plan, const PlanOptions& how);

}  // namespace zipw
