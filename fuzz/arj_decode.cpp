// Fuzzes ARJ's decoders: input = 1 byte choosing the method (bit 0: 4, ARJ's own coding, else 1,
// the lh5 family's), 3 bytes of original size (20 bits: at most 1 MB), then the packed stream,
// wrapped into one member of a sound archive.
#include <string>

#include "arj_fuzz_common.h"
#include "zip/zipio.h"

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
uint32_t Crc(const std::string& s) {
  uint32_t reg = 0xFFFFFFFFu;
  Crc32Update(reg, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return ~reg;
}
std::string Header(const std::string& basic) {
  std::string h = "\x60\xEA";
  Put16(h, static_cast<uint32_t>(basic.size()));
  h += basic;
  Put32(h, Crc(basic));
  Put16(h, 0);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const char method = (data[0] & 1) ? 4 : 1;
  const uint32_t original = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
  data += 4;
  size -= 4;
  std::string main(1, 30);
  main += std::string("\x0b\x01\x00\x10\x00\x02\x00", 7);
  main += std::string(22, '\0');
  main += std::string("FUZZ.ARJ\0\0", 10);
  std::string member(1, 30);
  member += std::string("\x0b\x01\x00\x10", 4);
  member.push_back(method);
  member += std::string("\x00\x00", 2);
  Put32(member, 0x5A210000);
  Put32(member, static_cast<uint32_t>(size));
  Put32(member, original);
  Put32(member, 0);
  member += std::string(6, '\0');
  member += std::string("OUT.BIN\0\0", 9);
  std::string a = Header(main) + Header(member);
  a.append(reinterpret_cast<const char*>(data), size);
  a += std::string("\x60\xEA\0\0", 4);
  arjfuzz::WriteArchive(reinterpret_cast<const uint8_t*>(a.data()), a.size());
  arjfuzz::Run(false);
  return 0;
}
