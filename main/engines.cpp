#include "main/engines.h"

#include "arcsupport/arcsupport.h"
#include "lzh/crc16.h"
#include "zip/zipio.h"

namespace {

// The whole ZIP directory read with these option bits; the read's status.
uint16_t ReadWholeZipDirectory(ZipDirectory& dir, uint16_t options) {
  ZipInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  const uint16_t status = ZipReadDirectory(ZipDefaultEngine(), dir, all, options);
  FreeSpecList(all);
  return status;
}

}  // namespace

uint16_t ReadWholeDirectory(ZipDirectory& dir) {
  return ReadWholeZipDirectory(dir, ArchiveOptions);
}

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

void ArjSide::CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n) {
  Crc32Update(crc, bytes, n);
}

uint16_t ZipSide::Read(Directory& d, bool wholeNames) {
  // The reader keeps a name longer than 79 characters whole (with the extra fields and the
  // archive comment) only with OptReadExtras, given to this read alone.
  const uint16_t options = wholeNames ? ArchiveOptions | OptReadExtras : ArchiveOptions;
  return ReadWholeZipDirectory(d, static_cast<uint16_t>(options));
}

std::string_view ZipSide::WholeName(const Entry& e) {
  if (!e.fullName()) return e.name.view();
  const std::string_view whole(reinterpret_cast<const char*>(e.fullName()), e.record.nameLength);
  return whole.substr(0, whole.find('\0'));
}

void ZipSide::CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n) {
  Crc32Update(crc, bytes, n);
}

void LzhSide::CrcUpdate(uint32_t& crc, const uint8_t* bytes, size_t n) {
  crc = Crc16(static_cast<uint16_t>(crc), bytes, n);
}

uint16_t LzhSide::ExtractOne(Entry& e, uint16_t options) {
  Directory one;
  one.first = one.last = &e;
  one.count = 1;
  Entry* next = e.next;
  e.next = nullptr;
  const uint16_t status = LzhExtractMembers(PassLzhEngine(), one, options);
  e.next = next;
  return status;
}

uint16_t LzhSide::ExtractAtMost(Entry& e, uint64_t cap, uint16_t options) {
  const uint32_t declared = e.header.unpackedSize;
  if (cap < declared) e.header.unpackedSize = static_cast<uint32_t>(cap);
  const uint16_t status = ExtractOne(e, options);
  e.header.unpackedSize = declared;
  return status;
}
