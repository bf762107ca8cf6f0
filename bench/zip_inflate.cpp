// Inflate throughput: the engine's decoder against zlib's inflate and libdeflate on the same
// data in the same run. Two corpora are built at run time from files on this machine: text
// (/usr/share/doc, /usr/include) and executables (/usr/bin), about 32 MB each, deflated by zlib
// at level 6 as raw deflate. The engine decodes a member as extraction does, through its own
// input reader (from a memory file), CRC-32 and output writer (to /dev/null); zlib is timed
// alone and with its crc32 over the output, libdeflate alone. Best of several rounds each.
//
//   bench_zip_inflate [MB per corpus]
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "zip/inflate/inflate.h"
#include "zip/zipio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Gather(const std::vector<std::string>& roots, size_t want, bool executables) {
  std::string out;
  for (const std::string& root : roots) {
    std::error_code ec;
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::string p = it->path().string();
      if (!executables && (p.ends_with(".gz") || p.ends_with(".xz") || p.ends_with(".bz2") || p.ends_with(".png")))
        continue;
      files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& p : files) {
      std::ifstream f(p, std::ios::binary);
      std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (executables && b.compare(0, 4, "\x7f" "ELF") != 0) continue;
      out += b;
      if (out.size() >= want) {
        out.resize(want);
        return out;
      }
    }
  }
  return out;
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

template <typename F>
double Best(int rounds, F f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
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
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (withCrc) (void)crc32(0, reinterpret_cast<const Bytef*>(out.data()), out.size());
  };
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto deflRun = [&] {
    size_t got = 0;
    libdeflate_deflate_decompress(d, raw.data(), raw.size(), out.data(), out.size(), &got);
  };
  double ours = 1e30, zl = 1e30, zlCrc = 1e30, ld = 1e30;
  // Interleaved rounds, so that a noisy moment of the machine hits all of them alike.
  for (int r = 0; r < rounds; ++r) {
    ours = std::min(ours, Best(1, [&] { engine.Run(static_cast<uint32_t>(raw.size())); }));
    zl = std::min(zl, Best(1, [&] { zlibRun(false); }));
    zlCrc = std::min(zlCrc, Best(1, [&] { zlibRun(true); }));
    ld = std::min(ld, Best(1, deflRun));
  }
  libdeflate_free_decompressor(d);
  double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("%-12s %7.1f MB -> %7.1f MB compressed\n", label, mb, static_cast<double>(raw.size()) / 1e6);
  std::printf("  engine (with CRC-32 and output writes) %8.1f MB/s\n", mb / ours);
  std::printf("  zlib inflate                           %8.1f MB/s   ratio engine/zlib       %.2f\n", mb / zl, zl / ours);
  std::printf("  zlib inflate + crc32                   %8.1f MB/s   ratio engine/zlib+crc   %.2f\n", mb / zlCrc,
              zlCrc / ours);
  std::printf("  libdeflate                             %8.1f MB/s   ratio engine/libdeflate %.2f\n", mb / ld, ld / ours);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  Engine engine;
  if (!engine.ready) {
    std::puts("cannot set up the engine's files");
    return 1;
  }
  std::string text = Gather({"/usr/share/doc", "/usr/include"}, mb << 20, false);
  std::string exe = Gather({"/usr/bin", "/usr/lib"}, mb << 20, true);
  Measure("text", text, engine, 7);
  Measure("executables", exe, engine, 7);
  return 0;
}
