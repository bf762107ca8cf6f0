// Inflate throughput: the engine's decoder against libdeflate and zlib's inflate on the same
// data in the same run, and Deflate64 extraction against 7-Zip's. Two corpora are built at run
// time from files on this machine: text (/usr/share/doc, /usr/include) and ELF executables
// (/usr/bin, /usr/lib), 32 MiB each by default.
//
// In process: each corpus deflated by zlib at level 6 as raw deflate. The engine decodes it as
// extraction does, through its input reader (from a memory file), its CRC-32 and its output
// writer (to /dev/null); libdeflate and zlib decode from memory to memory, alone and followed
// by their own CRC-32 of the output. Every side's output is checked.
//
// Whole programs: the two corpora in 4 MiB files, packed by `7zz a -tzip -mm=Deflate64`, then
// extracted by `quilarc x` and by `7zz x`, each into an empty directory; the trees must agree.
//
// Every ratio is our time divided by the peer's, taken round by round over interleaved rounds
// (a noisy moment of the machine hits both sides of a round alike), and given as the median
// and the range of the rounds.
//
//   bench_zip_inflate [MiB per corpus]
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "bench/bench_common.h"
#include "zip/inflate/inflate.h"
#include "zip/zipio.h"

using namespace bench;

namespace {

// One peer's row: its rate at its median, and our time over its, round by round (median and
// range, bench_common.h).
void PrintRatio(const char* peer, const std::vector<double>& peerTimes,
                const std::vector<double>& ours, double mb) {
  const Times t{peerTimes}, o{ours};
  std::printf("  %-34s %8.1f MB/s   our time / its: %s\n", peer, mb / t.Median(),
              Spread(RatioOf(o, t)).c_str());
}

template <typename F>
double Seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return SecondsSince(t0);
}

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
    if (ftruncate(in, 0) != 0 ||
        pwrite(in, raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size()))
      abort();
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
  uint32_t want =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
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
    bool ok = rc == Z_STREAM_END && z.total_out == data.size();
    if (withCrc)
      ok = ok && crc32(0, reinterpret_cast<const Bytef*>(out.data()), out.size()) == want;
    return ok;
  };
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto deflRun = [&](bool withCrc) {
    size_t got = 0;
    bool ok = libdeflate_deflate_decompress(d, raw.data(), raw.size(), out.data(), out.size(),
                                            &got) == LIBDEFLATE_SUCCESS &&
              got == data.size();
    if (withCrc) ok = ok && libdeflate_crc32(0, out.data(), out.size()) == want;
    return ok;
  };
  // The peers must do the whole work too: checked once, outside the timing.
  if (!zlibRun(false) || out != data || !deflRun(false) || out != data) {
    std::printf("%s: a peer's output is wrong\n", label);
    std::exit(1);
  }
  bool right = true;
  std::vector<double> ours, zl, zlCrc, ld, ldCrc;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(
        Seconds([&] { right = engine.Run(static_cast<uint32_t>(raw.size())) == want && right; }));
    ld.push_back(Seconds([&] { right = deflRun(false) && right; }));
    ldCrc.push_back(Seconds([&] { right = deflRun(true) && right; }));
    zl.push_back(Seconds([&] { right = zlibRun(false) && right; }));
    zlCrc.push_back(Seconds([&] { right = zlibRun(true) && right; }));
  }
  libdeflate_free_decompressor(d);
  if (!right) {
    std::printf("%s: some timed round gave a wrong result\n", label);
    std::exit(1);
  }
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("%-12s %7.1f MB -> %7.1f MB compressed, %d interleaved rounds\n", label, mb,
              static_cast<double>(raw.size()) / 1e6, rounds);
  std::printf("  %-34s %8.1f MB/s\n", "engine (with CRC-32 and writes)",
              mb / Times::MedianOf(ours));
  PrintRatio("libdeflate", ld, ours, mb);
  PrintRatio("libdeflate + its crc32", ldCrc, ours, mb);
  PrintRatio("zlib inflate", zl, ours, mb);
  PrintRatio("zlib inflate + crc32", zlCrc, ours, mb);
}

// Deflate64 extraction, whole program against whole program.
bool MeasureDeflate64(const Corpora& corpora, int rounds) {
  namespace fs = std::filesystem;
  const std::string work = MakeScratchDir("inflate64");
  if (work.empty()) return false;
  bool ok = true;
  const std::string src = work + "/src";
  fs::create_directories(src);
  size_t n = 0;
  for (const std::string* corpus : {&corpora.text, &corpora.exe})
    for (size_t at = 0; at < corpus->size(); at += 4u << 20)
      ok = ok && WriteAll(src + "/F" + std::to_string(++n), corpus->substr(at, 4u << 20));
  const std::string zip = work + "/D64.ZIP";
  CommandSeconds(
      "cd " + Quote(src) + " && 7zz a -bd -tzip -mm=Deflate64 " + Quote(zip) + " . >/dev/null", ok);
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  std::vector<double> ours, peer;
  for (int r = 0; r < rounds && ok; ++r) {
    fs::remove_all(work + "/q");
    fs::remove_all(work + "/z");
    fs::create_directories(work + "/q");
    fs::create_directories(work + "/z");
    ours.push_back(CommandSeconds(
        Quote(quilarc) + " x " + Quote(zip) + " " + Quote(work + "/q") + " >/dev/null", ok));
    peer.push_back(CommandSeconds(
        "7zz x -bd -y -o" + Quote(work + "/z") + " " + Quote(zip) + " >/dev/null", ok));
  }
  for (size_t i = 1; ok && i <= n; ++i) {
    const std::string f = "/F" + std::to_string(i);
    ok = ReadAll(work + "/q" + f) == ReadAll(src + f) &&
         ReadAll(work + "/z" + f) == ReadAll(src + f);
  }
  if (ok) {
    const double mb = static_cast<double>(corpora.text.size() + corpora.exe.size()) / 1e6;
    std::printf(
        "deflate64    %7.1f MB in %zu members -> %7.1f MB (7zz a -mm=Deflate64), %d interleaved "
        "rounds\n",
        mb, n, static_cast<double>(FileSize(zip)) / 1e6, rounds);
    std::printf("  %-34s %8.1f MB/s\n", "quilarc x", mb / Times::MedianOf(ours));
    PrintRatio("7zz x", peer, ours, mb);
  } else {
    std::printf("deflate64: the archive could not be made or the extractions differ\n");
  }
  fs::remove_all(work);
  return ok;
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
  Measure("text", corpora.text, engine, 11);
  Measure("executables", corpora.exe, engine, 11);
  return MeasureDeflate64(corpora, 7) ? 0 : 1;
}
