#include "main/engines.h"

#include "arcsupport/arcsupport.h"
#include "lzh/crc16.h"
#include "zip/zipio.h"

namespace {

// The whole ZIP directory read with these option bits.
void ReadWholeZipDirectory(ZipDirectory& dir, uint16_t options) {
  ZipInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  ZipReadDirectory(ZipDefaultEngine(), dir, all, options);
  FreeSpecList(all);
}

}  // namespace

void ReadWholeDirectory(ZipDirectory& dir) { ReadWholeZipDirectory(dir, ArchiveOptions); }

uint16_t ReadWholeDirectory(LzhEngine& lzh, LzhDirectory& dir) {
  LzhInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  const uint16_t status = LzhReadDirectory(lzh, dir, all);
  FreeSpecList(all);
  return status;
}

LzhEngine& PassLzhEngine() {
  static LzhEngine engine;
  return engine;
}

uint16_t ReadWholeDirectory(ArjEngine& arc, ArjDirectory& dir) {
  dir = ArjDirectory{};
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  const uint16_t rc = ArjReadDirectory(arc, dir, all);
  FreeSpecList(all);
  return rc;
}

ArjEngine& PassArjEngine() {
  static ArjEngine engine;
  return engine;
}

void ArjSide::CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n) { Crc32Update(crc, bytes, n); }

void ZipSide::Read(Directory& d, bool wholeNames) {
  // The reader keeps a name longer than 79 characters whole (with the extra fields and the
  // archive comment) only with OptReadExtras, given to this read alone.
  const uint16_t options = wholeNames ? ArchiveOptions | OptReadExtras : ArchiveOptions;
  ReadWholeZipDirectory(d, static_cast<uint16_t>(options));
}

std::string_view ZipSide::WholeName(const Entry& e) {
  if (!e.fullName()) return e.name.view();
  const std::string_view whole(reinterpret_cast<const char*>(e.fullName()), e.record.nameLength);
  return whole.substr(0, whole.find('\0'));
}

void ZipSide::CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n) { Crc32Update(crc, bytes, n); }

void LzhSide::CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n) {
  crc = Crc16(static_cast<uint16_t>(crc), bytes, n);
}

void LzhSide::ExtractOne(Entry& e) {
  Directory one;
  one.first = one.last = &e;
  one.count = 1;
  Entry* next = e.next;
  e.next = nullptr;
  // The extraction's option bits are still the run's ArchiveOptions: the passes set them
  // around their extractions for every engine alike.
  LzhExtractMembers(PassLzhEngine(), one, ArchiveOptions);
  e.next = next;
}

void LzhSide::ExtractAtMost(Entry& e, uint64_t cap) {
  const uint32_t declared = e.header.unpackedSize;
  if (cap < declared) e.header.unpackedSize = static_cast<uint32_t>(cap);
  ExtractOne(e);
  e.header.unpackedSize = declared;
}
