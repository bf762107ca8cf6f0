// Round trip of the lh5 encoder: the input (after its first byte) is packed by the encoder,
// the stream unpacked by the engine's extraction, and the bytes and CRC-16 must come back
// unchanged. The first byte picks the block buffer (12288, 8192 or 4096 bytes) through the
// memory left for the encoder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lzh/crc16.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzhconst.h"
#include "lzh_fuzz_common.h"

namespace {

std::string ReadHost(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

void WriteHost(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (256u << 10)) return 0;
  const std::string dir = lzhfuzz::Scratch();
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  WriteHost(dir + "/SRC.BIN", payload);

  DosFile src, out;
  if (DosOpen(src, Text("F:\\SRC.BIN"), DosMode::ReadOnly) != 0 ||
      DosCreate(out, Text("F:\\PACK.BIN")) != 0)
    std::abort();
  uint8_t* outBuf = nullptr;
  if (!TryGetMem(outBuf, kLzhOutputSize)) std::abort();
  const uint32_t buffers[] = {12288, 8192, 4096};
  const uint32_t want = buffers[data[0] % 3];
  DosSetHeapBudget(DosHeapInUse() + kLh5WorkAlloc + kLh5TreeNeed + want + 1);
  const bool got = Lh5GetEncodeMem();
  DosSetHeapBudget(0);
  if (!got || Lh5Enc.blockSize != want) std::abort();
  Lh5Enc.source = &src;
  Lh5Enc.sourceLeft = static_cast<uint32_t>(payload.size());
  Lh5Enc.out = &out;
  Lh5Enc.outBuf = outBuf;
  Lh5Enc.outLen = 0;
  Lh5Enc.budget = 0xFFFFFFFFu;
  if (Lh5Encode(Lh5Enc) != 0 || Lh5Enc.unpackable || !Lh5FlushOutput()) std::abort();
  const uint16_t crc = Lh5Enc.crc;
  if (Lh5Enc.bytesRead != payload.size() || crc != Crc16(0, payload.data(), payload.size()))
    std::abort();
  Lh5FreeEncodeMem();
  FreeMemAndClear(outBuf, kLzhOutputSize);
  DosClose(src);
  DosClose(out);

  // One level-0 "-lh5-" member around the stream.
  const std::string stream = ReadHost(dir + "/PACK.BIN");
  const std::string name = "OUT.BIN";
  std::string a;
  a.push_back(static_cast<char>(22 + name.size()));
  a.push_back(0);
  a += "-lh5-";
  Put32(a, static_cast<uint32_t>(stream.size()));
  Put32(a, static_cast<uint32_t>(payload.size()));
  Put32(a, 0x3C210000u);
  a.push_back(0x20);
  a.push_back(0);
  a.push_back(static_cast<char>(name.size()));
  a += name;
  a.push_back(static_cast<char>(crc));
  a.push_back(static_cast<char>(crc >> 8));
  unsigned sum = 0;
  for (size_t i = 2; i < a.size(); ++i) sum += static_cast<unsigned char>(a[i]);
  a[1] = static_cast<char>(sum);
  a += stream;
  a.push_back(0);
  WriteHost(dir + "/RT.LZH", a);

  LzhEngine lzh;
  LzhOpen(lzh, Text("F:\\RT.LZH"));
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  LzhDirectory d;
  LzhInitDirectory(d);
  if (LzhReadDirectory(lzh, d, all) != 0) std::abort();
  const uint16_t status = LzhExtractMembers(lzh, d, 0);
  LzhFreeDirectory(d);
  FreeSpecList(all);
  LzhClose(lzh);
  if (status != 0 || ReadHost(dir + "/OUT.BIN") != payload) std::abort();
  std::remove((dir + "/OUT.BIN").c_str());
  return 0;
}
