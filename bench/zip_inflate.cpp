// Inflate throughput: the engine's decoder against zlib's inflate and libdeflate on the same
// data in the same run. Two corpora are built at run time from files on this machine: text
// (/usr/share/doc, /usr/include) and ELF executables (/usr/bin, /usr/lib), 32 MiB each by
// default, deflated by zlib at level 6 as raw deflate. The engine decodes a member as extraction
// does, through its own input reader (from a memory file), CRC-32 and output writer (to
// /dev/null); zlib is timed alone and with its crc32 over the output, libdeflate alone, from
// memory to memory. Every side's output is checked. Interleaved rounds: medians, ranges and
// the ratios round by round (bench_common.h).
//
//   bench_zip_inflate [MiB per corpus]
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "arcsupport/arcsupport.h"
#include "bench/bench_common.h"
#include "zip/inflate/inflate.h"
#include "zip/zipio.h"

using namespace bench;

namespace {

std::string RawDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Engine {
  int in = -1;
  bool ready = false;
  Engine() {
    ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
    ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
    in = memfd_create("member", 0);
    ZipArchiveFile.fd = in;
    ZipOutputFile.fd = open("/dev/null", O_WRONLY);
    ready = ZipIo.input && ZipIo.output && in >= 0 && ZipOutputFile.fd >= 0;
  }
  void Load(const std::string& raw) {
    if (ftruncate(in, 0) != 0 || pwrite(in, raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) abort();
  }
  // One member: as the extraction driver runs it.
  uint32_t Run(uint32_t compressedSize) {
    lseek(in, 0, SEEK_SET);
    StartMemberIO(compressedSize, 0);
    ArchiveStatus = 0;
    ZipInflate();
    if (ZipIo.outputFill > 0 && ArchiveStatus == 0) FlushOutput();
    return ArchiveStatus == 0 ? ~ZipIo.crc : 0;
  }
};

void Measure(const char* label, const std::string& data, Engine& engine, int rounds) {
  std::string raw = RawDeflate(data);
  engine.Load(raw);
  uint32_t want = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  if (engine.Run(static_cast<uint32_t>(raw.size())) != want || ZipIo.outputTotal != data.size()) {
    std::printf("%s: the engine's output is wrong (status %u)\n", label, ArchiveStatus);
    std::exit(1);
  }
  std::string out(data.size(), '\0');
  auto zlibRun = [&](bool withCrc) {
    int rc;
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (withCrc) (void)crc32(0, reinterpret_cast<const Bytef*>(out.data()), out.size());
    return rc == Z_STREAM_END && z.total_out == data.size();
  };
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto deflRun = [&] {
    size_t got = 0;
    return libdeflate_deflate_decompress(d, raw.data(), raw.size(), out.data(), out.size(), &got) == LIBDEFLATE_SUCCESS &&
           got == data.size();
  };
  // The peers must do the whole work too: checked once, outside the timing.
  if (!zlibRun(false) || out != data || !deflRun() || out != data) {
    std::printf("%s: a peer's output is wrong\n", label);
    std::exit(1);
  }
  bool right = true;
  Times ours, zl, zlCrc, ld;
  // Interleaved rounds, so that a noisy moment of the machine hits all of them alike.
  for (int r = 0; r < rounds; ++r) {
    TimeInto(ours, [&] { right = engine.Run(static_cast<uint32_t>(raw.size())) == want && right; });
    TimeInto(zl, [&] { right = zlibRun(false) && right; });
    TimeInto(zlCrc, [&] { right = zlibRun(true) && right; });
    TimeInto(ld, [&] { right = deflRun() && right; });
  }
  if (!right) {
    std::printf("%s: some timed round gave a wrong result\n", label);
    std::exit(1);
  }
  libdeflate_free_decompressor(d);
  std::printf("%s, %.1f MB -> %.1f MB compressed: engine (with CRC-32 and output writes) %s\n", label,
              static_cast<double>(data.size()) / 1e6, static_cast<double>(raw.size()) / 1e6,
              Rate(ours, data.size()).c_str());
  ReportRatio("inflate vs zlib", "engine", ours, "zlib", zl);
  ReportRatio("inflate vs zlib + crc32", "engine", ours, "zlib+crc", zlCrc);
  ReportRatio("inflate vs libdeflate", "engine", ours, "libdeflate", ld, "<= 1.25");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = MegabytesArg(argc, argv, 32);
  if (mb == 0) return 2;
  Engine engine;
  if (!engine.ready) {
    std::puts("cannot set up the engine's files");
    return 1;
  }
  const Corpora corpora = SystemCorpora(mb << 20);
  Measure("text", corpora.text, engine, 7);
  Measure("executables", corpora.exe, engine, 7);
  return 0;
}
