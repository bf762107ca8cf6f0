// Deflate throughput and ratio: the engine's compressor at level 5 (the level the add uses)
// against zlib at levels 5 and 6 and libdeflate at level 5, on the same data in the same run;
// then levels 1, 5, 6 and 9 each against zlib at the same level (sizes and times).
// Two corpora are built at run time from files on this machine: text (/usr/share/doc,
// /usr/include) and ELF executables (/usr/bin, /usr/lib), 16 MiB each by default. The engine
// compresses a file as the add does: read from a file (a memory file here) through its CRC-32,
// written through its output buffer to the new archive (another memory file); zlib is timed
// alone and with its crc32 over the input, libdeflate alone, all from memory to memory. The
// engine's output is checked by inflating it with zlib, and every timed round must give the same
// size again. Interleaved rounds: medians and ranges, and the ratios our time / the peer's time
// round by round (bench_common.h).
//
//   bench_deflate [MiB per corpus]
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
#include "zip/deflate/deflate.h"
#include "zip/zipio.h"

using namespace bench;

namespace {

struct Engine {
  int in = -1, out = -1;
  bool ready = false;
  Engine() {
    ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
    in = memfd_create("source", 0);
    out = memfd_create("archive", 0);
    ZipSourceFile.fd = in;
    ZipNewArchiveFile.fd = out;
    ready = ZipIo.output && in >= 0 && out >= 0;
  }
  void Load(const std::string& data) {
    if (ftruncate(in, 0) != 0 ||
        pwrite(in, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()))
      abort();
  }
  // One file, as the add compresses it; the compressed size.
  uint32_t Run(uint8_t level = 5) {
    lseek(in, 0, SEEK_SET);
    if (ftruncate(out, 0) != 0) abort();
    lseek(out, 0, SEEK_SET);
    ArchiveStatus = 0;
    ZipDeflate(level);
    if (ArchiveStatus != 0) {
      std::printf("the engine failed with status %u\n", ArchiveStatus);
      std::exit(1);
    }
    return ZipIo.archiveWritten;
  }
  std::string Output(uint32_t n) {
    std::string b(n, '\0');
    if (pread(out, b.data(), n, 0) != static_cast<ssize_t>(n)) abort();
    return b;
  }
};

size_t ZlibDeflate(const std::string& in, std::string& out, int level, bool withCrc) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const size_t n = rc == Z_STREAM_END ? z.total_out : 0;  // 0: zlib did not finish
  deflateEnd(&z);
  if (withCrc)
    (void)crc32(0, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size()));
  return n;
}

bool InflatesTo(const std::string& raw, const std::string& want) {
  std::string got(want.size(), '\0');
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(got.data());
  z.avail_out = static_cast<uInt>(got.size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END && z.total_out == want.size() && got == want;
}

void Measure(const char* label, const std::string& data, Engine& engine, int rounds,
             const char* goal) {
  engine.Load(data);
  uint32_t ours = engine.Run();
  if (!InflatesTo(engine.Output(ours), data)) {
    std::printf("%s: the engine's output does not inflate to the input\n", label);
    std::exit(1);
  }
  std::string out(compressBound(static_cast<uLong>(data.size())) + 1024, '\0');
  size_t z5 = ZlibDeflate(data, out, 5, false), z6 = ZlibDeflate(data, out, 6, false);
  libdeflate_compressor* c = libdeflate_alloc_compressor(5);
  size_t ld = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  if (z5 == 0 || z6 == 0 || ld == 0) {
    std::printf("%s: a peer did not finish\n", label);
    std::exit(1);
  }
  bool same = true;
  Times tOurs, tZ5, tZ5c, tZ6, tLd;
  for (int r = 0; r < rounds; ++r) {
    TimeInto(tOurs, [&] { same = engine.Run() == ours && same; });
    TimeInto(tZ5, [&] { ZlibDeflate(data, out, 5, false); });
    TimeInto(tZ5c, [&] { ZlibDeflate(data, out, 5, true); });
    TimeInto(tZ6, [&] { ZlibDeflate(data, out, 6, false); });
    TimeInto(tLd, [&] {
      libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    });
  }
  libdeflate_free_compressor(c);
  if (!same) {
    std::printf("%s: the engine gave another size in a timed round\n", label);
    std::exit(1);
  }
  auto pct = [&](size_t n) {
    return 100.0 * static_cast<double>(n) / static_cast<double>(data.size());
  };
  std::printf("%s, %.1f MB: engine level 5 (CRC-32, file I/O) %s, output %.1f %% of the input\n",
              label, static_cast<double>(data.size()) / 1e6, Rate(tOurs, data.size()).c_str(),
              pct(ours));
  ReportRatio("level 5 vs zlib level 5", "engine", tOurs, "zlib-5", tZ5, goal);
  ReportRatio("level 5 vs zlib level 5 + crc32", "engine", tOurs, "zlib-5+crc", tZ5c);
  ReportRatio("level 5 vs zlib level 6", "engine", tOurs, "zlib-6", tZ6);
  ReportRatio("level 5 vs libdeflate level 5", "engine", tOurs, "libdeflate-5", tLd);
  std::printf("  output size engine/zlib-5 %.3f   engine/zlib-6 %.3f   engine/libdeflate-5 %.3f\n",
              static_cast<double>(ours) / static_cast<double>(z5),
              static_cast<double>(ours) / static_cast<double>(z6),
              static_cast<double>(ours) / static_cast<double>(ld));
}

// Each of the levels against zlib at the same level: the output sizes (ours / zlib's, the goal
// being at most 1) and the times, in interleaved rounds.
void MeasureLevels(const char* label, const std::string& data, Engine& engine, int rounds) {
  engine.Load(data);
  std::string out(compressBound(static_cast<uLong>(data.size())) + 1024, '\0');
  std::printf("%s, each level against zlib at the same level:\n", label);
  for (uint8_t level : {1, 5, 6, 9}) {
    const uint32_t ours = engine.Run(level);
    if (!InflatesTo(engine.Output(ours), data)) {
      std::printf("%s: the engine's level %d output does not inflate to the input\n", label, level);
      std::exit(1);
    }
    const size_t z = ZlibDeflate(data, out, level, false);
    if (z == 0) {
      std::printf("%s: zlib did not finish\n", label);
      std::exit(1);
    }
    Times tOurs, tZ;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
      TimeInto(tOurs, [&] { same = engine.Run(level) == ours && same; });
      TimeInto(tZ, [&] { ZlibDeflate(data, out, level, false); });
    }
    if (!same) {
      std::printf("%s: the engine gave another size in a timed round\n", label);
      std::exit(1);
    }
    std::printf("  level %d: size engine/zlib %.4f (goal <= 1) (%u / %zu bytes)\n", level,
                static_cast<double>(ours) / static_cast<double>(z), ours, z);
    ReportRatio("  time at level " + std::to_string(level), "engine", tOurs, "zlib", tZ);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = MegabytesArg(argc, argv, 16);
  if (mb == 0) return 2;
  Engine engine;
  if (!engine.ready) {
    std::puts("cannot set up the engine's files");
    return 1;
  }
  const Corpora corpora = SystemCorpora(mb << 20);
  Measure("text", corpora.text, engine, 5, "<= 1.0");
  Measure("executables", corpora.exe, engine, 5, "<= 1.0");
  MeasureLevels("text", corpora.text, engine, 3);
  MeasureLevels("executables", corpora.exe, engine, 3);
  std::printf("compressor memory: %u bytes (goal <= 1 MiB)\n", ZipDeflateMemory());
  return 0;
}
