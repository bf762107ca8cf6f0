// The floor of a whole run over a ZIP upload: what no run can do without. One read of the
// upload, libdeflate's decode of every member (stored ones only looked at), one copy of the
// archive written new and flushed, with its directory.
//   bench_run_floor ARCHIVE COPY
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t U32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  std::vector<uint8_t> a;
  uint8_t buf[1 << 16];
  for (ssize_t got; (got = read(in, buf, sizeof buf)) > 0;) a.insert(a.end(), buf, buf + got);
  close(in);
  // The end record, then each central record and the data of its local header.
  size_t end = a.size() >= 22 ? a.size() - 22 : 0;
  while (end > 0 && U32(&a[end]) != 0x06054b50u) --end;
  if (U32(&a[end]) != 0x06054b50u) return 1;
  size_t p = U32(&a[end + 16]);
  const unsigned count = U16(&a[end + 10]);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out;
  uint64_t total = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (p + 46 > a.size() || U32(&a[p]) != 0x02014b50u) return 1;
    const uint16_t method = U16(&a[p + 10]);
    const uint32_t packed = U32(&a[p + 20]), size = U32(&a[p + 24]);
    const uint32_t local = U32(&a[p + 42]);
    const size_t data = local + 30 + U16(&a[local + 26]) + U16(&a[local + 28]);
    if (method == 8) {
      out.resize(size ? size : 1);
      size_t got = 0;
      const libdeflate_result res =
          libdeflate_deflate_decompress(d, &a[data], packed, out.data(), size, &got);
      if (res != LIBDEFLATE_SUCCESS) return 1;
      total += got;
    } else {
      total += packed;
    }
    p += 46 + U16(&a[p + 28]) + U16(&a[p + 30]) + U16(&a[p + 32]);
  }
  libdeflate_free_decompressor(d);
  const int o = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (o < 0) return 1;
  for (size_t off = 0; off < a.size();) {
    const ssize_t w = write(o, a.data() + off, a.size() - off);
    if (w <= 0) return 1;
    off += static_cast<size_t>(w);
  }
  if (fsync(o) != 0 || close(o) != 0) return 1;
  std::string dir = argv[2];
  dir = dir.rfind('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
  const int df = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (df < 0 || fsync(df) != 0) return 1;
  close(df);
  return total > 0 ? 0 : 1;
}
