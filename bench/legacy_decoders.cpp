// Throughput of the three older decoders on the corpus members, in process: each member is
// decoded repeatedly from its archive through the engine's reader, the output going to
// /dev/null (CRC-32 included, as in an extraction). Prints MB/s of output per member at the
// median run, with the range of the runs. The comparison with the peer (unzip) on whole
// archives is bench/legacy_extract.sh.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "bench/bench_common.h"
#include "dos/dos.h"
#include "zip/legacy/legacy.h"
#include "zip/zipio.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

struct Item {
  std::string label;
  CentralRecord rec;
  uint32_t dataOffset;
};

std::vector<Item> Members(const std::string& path, const std::string& tag) {
  std::ifstream f(path, std::ios::binary);
  Bytes a((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Item> items;
  if (a.size() < 22) return items;  // missing, or shorter than an end record
  size_t end = a.size() - 22;
  while (end > 0 && Le32(a, end) != 0x06054B50) --end;
  size_t p = Le32(a, end + 16);
  while (p + 46 <= a.size() && Le32(a, p) == 0x02014B50) {
    Item it;
    UnpackCentralRecord(a.data() + p + 4, it.rec);
    size_t lh = it.rec.localHeaderOffset;
    if (p + 46 + it.rec.nameLength > a.size() || lh + 30 > a.size()) break;
    std::string name(reinterpret_cast<const char*>(a.data() + p + 46), it.rec.nameLength);
    it.dataOffset = static_cast<uint32_t>(lh + 30 + Le16(a, lh + 26) + Le16(a, lh + 28));
    it.label = tag + " " + name;
    if (it.rec.method >= 1 && it.rec.method <= 6 && it.rec.uncompressedSize >= 4000)
      items.push_back(it);
    p += 46 + it.rec.nameLength + it.rec.extraLength + it.rec.commentLength;
  }
  return items;
}

}  // namespace

int main() {
  const std::string dir = std::string(QUILLET_TEST_DATA) + "/corpus/zip/";
  ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
  ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
  ZipOutputFile.fd = open("/dev/null", O_WRONLY);
  std::printf("%-28s %6s %10s  %s\n", "member", "method", "bytes",
              "MB/s at the median run [slowest-fastest]");
  bool ok = true;
  int measured = 0;
  for (const char* archive :
       {"PKZ80A1.ZIP", "HWSHRINK.ZIP", "HWREDUCE.ZIP", "PKZ110EI.ZIP", "HWIMPODE.ZIP"}) {
    std::string path = dir + archive;
    for (const Item& it : Members(path, archive)) {
      if (DosOpen(ZipArchiveFile, Text(path), DosMode::ReadOnly) != 0) return 1;
      bench::Times runs;
      uint32_t crc = 0;
      // Repeat until about 0.3 s of work, at least 5 runs.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      do {
        DosSeek(ZipArchiveFile, it.dataOffset);
        ZipIo.member = it.rec;
        StartMemberIO(it.rec.compressedSize, it.rec.uncompressedSize);
        ArchiveStatus = 0;
        auto t0 = std::chrono::steady_clock::now();
        switch (it.rec.method) {
          case 1: ZipUnshrink(); break;
          case 6: ZipExplode(); break;
          default: ZipExpand(); break;
        }
        if (ZipIo.outputFill) FlushOutput();
        runs.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        crc = ~ZipIo.crc;
      } while (std::chrono::steady_clock::now() < until || runs.s.size() < 5);
      DosClose(ZipArchiveFile);
      const bool right = crc == it.rec.crc32 && ArchiveStatus == 0;
      ok = ok && right;
      ++measured;
      std::printf("%-28s %6u %10u  %s%s\n", it.label.c_str(), it.rec.method,
                  it.rec.uncompressedSize, bench::Rate(runs, it.rec.uncompressedSize).c_str(),
                  right ? "" : "  BAD");
    }
  }
  // A member that decodes wrongly, or a corpus that is not there, is no measurement.
  if (measured == 0) std::printf("no members found in %s\n", dir.c_str());
  return ok && measured > 0 ? 0 : 1;
}
