// The archive engines as the passes drive them: one set of steps over ZIP, LZH and ARJ, so that
// each pass is written once (as a template over ZipSide, LzhSide or ArjSide).
// Every operation that can fail returns its status (0, a DOS error or an engine status), and
// an extraction takes the option bits of its output (OptCreateNew, OptSinkOutput) from its
// caller: a pass reads what its own call gave, never a status or an option left by another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arcsupport/plan.h"
#include "arj/arj.h"
#include "dos/dos.h"
#include "dos/text.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "zip/zip.h"
#include "zip/zipconsts.h"

// The whole directory of the open archive, read with the single mask "*.*"; the read's status.
uint16_t ReadWholeDirectory(ZipDirectory& dir);
uint16_t ReadWholeDirectory(LzhEngine& lzh, LzhDirectory& dir);
uint16_t ReadWholeDirectory(ArjEngine& arc, ArjDirectory& dir);

struct ZipSide {
  using Directory = ZipDirectory;
  using Entry = ZipEntry;
  static uint16_t Open(const Text& path) { return ZipOpen(path); }
  static void Close() { ZipClose(); }
  // With whole names, a name longer than 79 characters is kept whole too (entry.fullName).
  static uint16_t Read(Directory& d, bool wholeNames = false);
  static void Free(Directory& d) { ZipFreeDirectory(d); }
  static Entry* First(Directory& d) { return d.head; }
  // The stored name as the entry holds it: cut to 79 characters.
  static Text Name(const Entry& e) { return e.name; }
  // False when the stored name is longer than what Name holds. A name ends at its first NUL
  // (other archivers put a comment behind it), so one held short of its length because of a
  // NUL is whole; only one held at the 79-character cut is not.
  static bool NameIsWhole(const Entry& e) {
    return static_cast<uint32_t>(e.name.size()) < kZipMaxName ||
           e.record.nameLength <= e.name.size();
  }
  // The stored name up to its first NUL, every byte of it where the directory was read with
  // whole names (otherwise what Name holds).
  static std::string_view WholeName(const Entry& e);
  static Text Output(const Entry& e) { return OutputName(e.name); }
  // Where the member lies in the open archive: what a delete of exactly this entry is given.
  static uint32_t Position(const Entry& e) { return e.record.localHeaderOffset; }
  static uint32_t Size(const Entry& e) { return e.record.uncompressedSize; }
  // The whole uncompressed size, beyond 4 GiB for a Zip64 member.
  static uint64_t WholeSize(const Entry& e) {
    return static_cast<uint64_t>(e.record.uncompressedHigh) << 32 | e.record.uncompressedSize;
  }
  static uint32_t Crc(const Entry& e) { return e.record.crc32; }
  // The directory holds each member's CRC-32 (the central record's), so that a member's
  // signature is known without reading its data.
  static constexpr bool kCrc32Listed = true;
  // A directory entry: a stored name that ends in a separator.
  static bool IsDirectory(const Entry& e) {
    return !e.name.empty() && NameIsWhole(e) &&
           (e.name[e.name.size() - 1] == '/' || e.name[e.name.size() - 1] == '\\');
  }
  // The member's CRC over bytes in memory, fed piece by piece: Start, Update..., End.
  static uint32_t CrcStart() { return 0xFFFFFFFFu; }
  static void CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n);
  static uint32_t CrcEnd(uint32_t crc) { return ~crc; }
  // One rewrite that removes the members at these positions and no other.
  static uint16_t DeleteEntries(const std::vector<uint32_t>& positions) {
    return ZipDeleteEntries(positions.data(), positions.size());
  }
  static uint16_t Add(const Text& spec) { return ZipAddMembers(spec); }
  // One rewrite by plan: drops, replacements and adds in one transaction (ZipRewrite).
  static uint16_t Rewrite(const RewritePlan& plan) { return ZipRewrite(plan); }
  // An add never replaces a member of the file's name (it is not added again).
  static constexpr bool kAddReplaces = false;
  // Extracts the one member to the current directory under its Output name, with these
  // option bits.
  static uint16_t ExtractOne(Entry& e, uint16_t options) {
    return ZipExtractEntry(e.record, Output(e), options);
  }
  // The most ExtractOne can write: the declared size (a member beyond 4 GiB - 1 is refused
  // before anything is written).
  static uint64_t MostWritten(const Entry& e) {
    return e.record.uncompressedHigh ? 0 : e.record.uncompressedSize;
  }
  // ExtractOne writing at most cap bytes (at most MostWritten): data beyond them is damage to
  // the engine, as data beyond the declared size is, and the copy is erased.
  // Such a copy holds every byte up to the cap (the engine writes up to it, then stops).
  static constexpr uint64_t kStopsShortBy = 0;
  static uint16_t ExtractAtMost(Entry& e, uint64_t cap, uint16_t options) {
    CentralRecord r = e.record;
    if (cap < r.uncompressedSize) r.uncompressedSize = static_cast<uint32_t>(cap);
    return ZipExtractEntry(r, Output(e), options);
  }
  // 0 when the members can be read one by one; 9964 when they share bytes (ZipCheckOverlap).
  static uint16_t Overlap(const Directory& d) { return ZipCheckOverlap(d); }
};

// The LZH engine the passes work one upload at a time through.
LzhEngine& PassLzhEngine();

struct LzhSide {
  using Directory = LzhDirectory;
  using Entry = LzhEntry;
  static uint16_t Open(const Text& path) { return LzhOpen(PassLzhEngine(), path); }
  static void Close() { LzhClose(PassLzhEngine()); }
  static uint16_t Read(Directory& d, bool = false) {
    return ReadWholeDirectory(PassLzhEngine(), d);
  }
  static void Free(Directory& d) { LzhFreeDirectory(d); }
  static Entry* First(Directory& d) { return d.first; }
  static Text Name(const Entry& e) { return e.header.name; }
  // The engine holds names of 79 characters at most and keeps no longer form: a name of that
  // length may have been cut.
  static bool NameIsWhole(const Entry& e) { return e.header.name.size() < kLzhMaxNameHeld; }
  static std::string_view WholeName(const Entry& e) { return e.header.name.view(); }
  static Text Output(const Entry& e) { return LzhOutputPath(e.header.name); }
  static uint32_t Position(const Entry& e) { return e.headerPos; }
  static uint32_t Size(const Entry& e) { return e.header.unpackedSize; }
  static uint64_t WholeSize(const Entry& e) { return e.header.unpackedSize; }
  // The CRC-16 of the format's headers; a member's CRC-32 needs its bytes.
  static uint32_t Crc(const Entry& e) { return e.header.crc; }
  static constexpr bool kCrc32Listed = false;
  static bool IsDirectory(const Entry& e) { return LzhIsDirectoryEntry(e); }
  static uint32_t CrcStart() { return 0; }
  static void CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n);
  static uint32_t CrcEnd(uint32_t crc) { return crc; }
  static uint16_t DeleteEntries(const std::vector<uint32_t>& positions) {
    return LzhDeleteEntries(PassLzhEngine(), positions.data(), positions.size());
  }
  static uint16_t Add(const Text& spec) { return LzhAddMembers(PassLzhEngine(), spec); }
  // The plan's drops, replacements and adds in one rewrite; its status.
  static uint16_t Rewrite(const RewritePlan& plan) { return LzhRewrite(PassLzhEngine(), plan); }
  // An add replaces a member of the file's name, in the same rewrite.
  static constexpr bool kAddReplaces = true;
  // Extracts the one member through the engine's own loop, over a directory that holds only
  // that entry (its link is cut for the call and put back), with these option bits.
  static uint16_t ExtractOne(Entry& e, uint16_t options);
  static uint64_t MostWritten(const Entry& e) { return e.header.unpackedSize; }
  // The decoders produce the unpacked size and no more: with the entry's size lowered to cap
  // for the call, a longer member stops there (its CRC-16 then fails).
  static uint16_t ExtractAtMost(Entry& e, uint64_t cap, uint16_t options);
  // The lh5 family writes its dictionary whole each time it fills, and a stream stopped at
  // the cap (a match that would run past it) leaves the last part unwritten: such a copy may
  // end up to one dictionary (64 KiB for -lh7-) before the cap.
  static constexpr uint64_t kStopsShortBy = uint64_t{1} << kLh7DicBits;
  // Each header is found after the packed data of the one before: members never share bytes.
  static uint16_t Overlap(const Directory&) { return 0; }
  static constexpr int kLzhMaxNameHeld = 79;
};

// The ARJ engine is a value; the passes work one upload at a time through this one.
ArjEngine& PassArjEngine();

struct ArjSide {
  using Directory = ArjDirectory;
  using Entry = ArjEntry;
  static uint16_t Open(const Text& path) { return ArjOpen(PassArjEngine(), path); }
  static void Close() { ArjClose(PassArjEngine()); }
  static uint16_t Read(Directory& d, bool = false) {
    return ReadWholeDirectory(PassArjEngine(), d);
  }
  static void Free(Directory& d) { ArjFreeDirectory(d); }
  static Entry* First(Directory& d) { return d.first; }
  static Text Name(const Entry& e) { return e.name; }
  // The entry holds a stored name's first 255 characters.
  static bool NameIsWhole(const Entry& e) { return e.nameLength <= e.name.size(); }
  static std::string_view WholeName(const Entry& e) { return e.name.view(); }
  static Text Output(const Entry& e) { return ArjOutputPath(e.name); }
  static uint32_t Position(const Entry& e) { return e.headerPos; }
  static uint32_t Size(const Entry& e) { return e.originalSize; }
  static uint64_t WholeSize(const Entry& e) { return e.originalSize; }
  // Every member header holds the CRC-32 of the member's bytes.
  static uint32_t Crc(const Entry& e) { return e.crc; }
  static constexpr bool kCrc32Listed = true;
  static bool IsDirectory(const Entry& e) { return ArjIsDirectoryEntry(e); }
  static uint32_t CrcStart() { return 0xFFFFFFFFu; }
  static void CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n);
  static uint32_t CrcEnd(uint32_t crc) { return ~crc; }
  static uint16_t DeleteEntries(const std::vector<uint32_t>& positions) {
    return ArjDeleteEntries(PassArjEngine(), positions.data(), positions.size());
  }
  static uint16_t Add(const Text& spec) { return ArjAddMembers(PassArjEngine(), spec); }
  // The plan's drops, replacements and adds in one rewrite; its status.
  static uint16_t Rewrite(const RewritePlan& plan) { return ArjRewrite(PassArjEngine(), plan); }
  static constexpr bool kAddReplaces = true;
  static uint16_t ExtractOne(Entry& e, uint16_t options) {
    return ArjExtractEntry(PassArjEngine(), e, Output(e), options);
  }
  static uint64_t MostWritten(const Entry& e) { return e.originalSize; }
  // The decoders produce the original size and no more: with the entry's size lowered to cap
  // for the call, a longer member stops there (its CRC-32 then fails).
  // Stored data is taken only as long as its declared size, so it is cut to the cap as well.
  static uint16_t ExtractAtMost(Entry& e, uint64_t cap, uint16_t options) {
    const uint32_t declared = e.originalSize, packed = e.packedSize;
    if (cap < declared) {
      e.originalSize = static_cast<uint32_t>(cap);
      if (e.method == 0 && packed == declared) e.packedSize = e.originalSize;
    }
    const uint16_t rc = ExtractOne(e, options);
    e.originalSize = declared;
    e.packedSize = packed;
    return rc;
  }
  // Methods 1 to 3 go through the lh5 family's decoder, which writes its dictionary whole.
  static constexpr uint64_t kStopsShortBy = uint64_t{1} << kLh7DicBits;
  // Each header is found after the packed data of the one before: members never share bytes.
  static uint16_t Overlap(const Directory&) { return 0; }
};


// What one run may write while it weighs: the copies the deep pass weighs (the description
// files among them, which it moves into the work directory) and the copies the strip pass
// makes of LZH members for their CRC-32, together. No copy writes more than is left (its
// extraction stops there), so the bytes written never pass the limit, however far a member's
// data would decode; the budget is reached when a copy is stopped short by it.
struct WeighBudget {
  uint64_t limit = 0;
  uint64_t left = 0;
  bool reached = false;  // a copy ran into the limit; the rest of the run weighs nothing
};

// Extracts the member (ExtractOne, with these option bits) writing no more than the budget has
// left, and takes what the copy wrote (as the host counts it, a copy its failure erased
// included) from the budget. False when the copy ran into the limit, or the budget was reached
// before (nothing is then extracted): the budget is reached, and the copy, when one is left,
// is not the member's. *status is the extraction's (0 when nothing was extracted).
template <typename Side>
bool ExtractWithin(WeighBudget& budget, typename Side::Entry& e, uint16_t options,
                   uint16_t* status) {
  *status = 0;
  if (budget.reached) return false;
  const uint64_t most = Side::MostWritten(e);
  const uint64_t cap = most < budget.left ? most : budget.left;
  const uint64_t before = DosBytesWritten();
  *status = Side::ExtractAtMost(e, cap, options);
  const uint64_t written = DosBytesWritten() - before;
  budget.left -= written < budget.left ? written : budget.left;
  // A copy that took (about) what it was allowed, short of its declared size, may have gone
  // on. One that stopped well before (a damaged member claiming 4 GiB) ended by itself.
  if (cap < most && written + Side::kStopsShortBy >= cap) budget.reached = true;
  return !budget.reached;
}

// The run's option bits (those set from program start) with these added, for the extractions
// of one pass: the run's own bits stay as they are.
inline uint16_t ExtractionOptions(uint16_t bits) {
  return static_cast<uint16_t>(ArchiveOptions | bits);
}

// The size and CRC-32 of a file's bytes, read through buf (n bytes, n > 0). 0, or the DOS error
// when the file can't be opened or read. Inline: quilarc takes the same CRC of its copies.
inline uint16_t FileCrc32(const Text& path, uint8_t* buf, uint32_t n, uint64_t* size,
                          uint32_t* crc) {
  DosFile f;
  uint16_t err = DosOpen(f, path, DosMode::ReadOnly);
  if (err != kDosOk) return err;
  uint32_t reg = 0xFFFFFFFFu;
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    err = DosRead(f, buf, n, &got);
    if (err != kDosOk || got == 0) break;
    Crc32Update(reg, buf, got);
    total += got;
  }
  DosClose(f);
  *size = total;
  *crc = ~reg;
  return err;
}

// The positions to give a delete of the chosen entries (chosen[i] for the i-th entry in the
// directory's order). A delete takes every entry at a position, and in a damaged or crafted
// ZIP directory two records may name one local header: a chosen entry that shares its
// position with an entry that is to stay is not deleted (chosen[i] is cleared), since the
// other would go with it.
// Members the run's plan drops already (an earlier pass's) stay nowhere and are not chosen
// again.
template <typename Side>
std::vector<uint32_t> DeletablePositions(typename Side::Directory& dir, std::vector<bool>& chosen,
                                         const RewritePlan* plan = nullptr) {
  std::vector<uint32_t> kept;
  size_t i = 0;
  for (const typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i) {
    const bool dropped = plan && plan->FateOf(Side::Position(*e)) == MemberFate::Drop;
    if (dropped) chosen[i] = false;
    if (!chosen[i] && !dropped) kept.push_back(Side::Position(*e));
  }
  std::sort(kept.begin(), kept.end());
  std::vector<uint32_t> positions;
  i = 0;
  for (const typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i) {
    if (!chosen[i]) continue;
    if (std::binary_search(kept.begin(), kept.end(), Side::Position(*e)))
      chosen[i] = false;
    else
      positions.push_back(Side::Position(*e));
  }
  return positions;
}

// A member a pass still reports on once its directory is freed (before the delete's rewrite
// reads the archive's directory again): its place in the directory and its name, held as
// long as it is, not as a 256-byte Text.
struct ReportedMember {
  size_t index;
  std::string name;
  Text Name() const { return Text(name); }
};

// The members that keep[i] names, in directory order.
template <typename Side>
std::vector<ReportedMember> ReportedMembers(typename Side::Directory& dir,
                                            const std::vector<bool>& keep) {
  std::vector<ReportedMember> out;
  out.reserve(static_cast<size_t>(std::count(keep.begin(), keep.end(), true)));
  size_t i = 0;
  for (const typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i)
    if (keep[i]) out.push_back({i, std::string(Side::Name(*e).view())});
  return out;
}
