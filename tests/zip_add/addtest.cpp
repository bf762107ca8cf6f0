#include "addtest.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <queue>

#include "arcsupport/arcsupport.h"
#include "support/samples.h"
#include "zip/deflate/deflate.h"
#include "zip/inflate/inflate.h"
#include "zip/zipio.h"

namespace addtest {

Bytes RandomData(size_t n, uint32_t seed) {
  Bytes b(n, '\0');
  uint32_t s = seed * 2654435761u | 1;
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(NextRandom(s) >> 13);
  return b;
}

// A bin directory's programs and a documentation tree's text, made from fixed seeds.
Bytes Executables(size_t n) { return qt::ProgramsLike(n, 1); }
Bytes TextFiles(size_t n) { return qt::DocumentLike(n, 2); }

DeflateRun EngineDeflate(const std::string& dir, const Bytes& data, uint8_t level, uint32_t failNth) {
  DeflateRun r;
  std::string in = dir + "/DEFL.IN", out = dir + "/DEFL.OUT";
  qt::WriteFile(in, data);
  r.heapBefore = DosHeapInUse();
  r.status = DosOpen(ZipSourceFile, Text(in), DosMode::ReadOnly);
  if (r.status == 0) r.status = DosCreate(ZipNewArchiveFile, Text(out));
  if (r.status != 0) return r;
  ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
  DosFailNthAlloc(failNth);
  r.status = ZipDeflate(level);
  DosFailNthAlloc(0);
  DosFreeMem(ZipIo.output, kZipOutputSize);
  ZipIo.output = nullptr;
  r.heapAfter = DosHeapInUse();
  DosClose(ZipSourceFile);
  DosClose(ZipNewArchiveFile);
  r.out = qt::ReadFile(out);
  r.written = ZipIo.archiveWritten;
  r.crc = ~ZipIo.crc;
  r.bytesRead = ZipCompress.bytesRead;
  r.method = ZipCompress.method;
  r.flags = ZipCompress.flags;
  r.textFlag = ZipCompress.textFlag;
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return r;
}

Bytes EngineInflate(const std::string& dir, const Bytes& raw, uint16_t* status) {
  std::string in = dir + "/INFL.IN", out = dir + "/INFL.OUT";
  qt::WriteFile(in, raw);
  *status = DosOpen(ZipArchiveFile, Text(in), DosMode::ReadOnly);
  if (*status == 0) *status = DosCreate(ZipOutputFile, Text(out));
  if (*status != 0) return Bytes();
  ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
  ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
  CentralRecord rec;
  rec.method = 8;
  rec.compressedSize = static_cast<uint32_t>(raw.size());
  ZipIo.member = rec;
  StartMemberIO(rec.compressedSize, 0);
  *status = ZipInflate();
  DosFreeMem(ZipIo.input, kZipInputSize);
  DosFreeMem(ZipIo.output, kZipOutputSize);
  ZipIo.input = ZipIo.output = nullptr;
  DosClose(ZipArchiveFile);
  DosClose(ZipOutputFile);
  Bytes b = qt::ReadFile(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return b;
}

Bytes ZlibInflate(const Bytes& raw, bool* ok) {
  z_stream z{};
  *ok = false;
  if (inflateInit2(&z, -15) != Z_OK) return Bytes();
  Bytes out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  *ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}

Bytes MemberData(const Bytes& zip, const std::string& name) {
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(zip[at + static_cast<size_t>(i)]);
    return v;
  };
  if (zip.size() < 22) return Bytes();
  size_t end = zip.size() - 22;
  while (end > 0 && le(end, 4) != 0x06054B50) --end;
  for (size_t p = le(end + 16, 4); p + 46 <= end && le(p, 4) == 0x02014B50;
       p += 46 + le(p + 28, 2) + le(p + 30, 2) + le(p + 32, 2)) {
    if (zip.compare(p + 46, le(p + 28, 2), name) != 0 || le(p + 28, 2) != name.size()) continue;
    const size_t local = le(p + 42, 4);
    if (local + 30 > zip.size()) return Bytes();
    const size_t data = local + 30 + le(local + 26, 2) + le(local + 28, 2);
    return data <= zip.size() ? zip.substr(data, le(p + 20, 4)) : Bytes();
  }
  return Bytes();
}

// --- The reader -------------------------------------------------------------------------------

namespace {

// RFC 1951 tables, written out here again on purpose: the reader must not share the engine's.
const uint16_t kLBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Reader {
  const Bytes& in;
  size_t pos = 0;
  // Bits taken so far.
  size_t Used() const { return pos * 8 - static_cast<size_t>(bitCnt); }
  uint32_t bitBuf = 0;
  int bitCnt = 0;
  bool over = false;
  explicit Reader(const Bytes& b) : in(b) {}
  uint32_t Bits(int n) {
    uint32_t v = bitBuf;
    while (bitCnt < n) {
      if (pos >= in.size()) {
        over = true;
        return 0;
      }
      v |= static_cast<uint32_t>(static_cast<uint8_t>(in[pos++])) << bitCnt;
      bitCnt += 8;
    }
    bitBuf = v >> n;
    bitCnt -= n;
    return v & ((1u << n) - 1);
  }
};

// A canonical code, decoded bit by bit.
struct Code {
  std::vector<int> count, symbol;
  bool Build(const std::vector<int>& lengths, bool allowIncomplete) {
    count.assign(16, 0);
    for (int l : lengths) {
      if (l < 0 || l > 15) return false;
      ++count[l];
    }
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return false;  // over-subscribed
    }
    int used = static_cast<int>(lengths.size()) - count[0];
    if (left > 0 && !allowIncomplete && used > 1) return false;
    std::vector<int> offs(16, 0);
    for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + count[len];
    symbol.assign(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) symbol[offs[lengths[s]]++] = static_cast<int>(s);
    return true;
  }
  int Decode(Reader& r) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= static_cast<int>(r.Bits(1));
      if (r.over) return -1;
      int c = count[len];
      if (code - c < first) return symbol[index + (code - first)];
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }
};

}  // namespace

Parsed ParseDeflate(const Bytes& raw) {
  Parsed p;
  Reader r(raw);
  auto fail = [&](const std::string& why) {
    p.error = why;
    p.ok = false;
    return p;
  };
  // Fixed code lengths of RFC 1951, literal/length symbols 0-287.
  auto fixedLength = [](int sym) { return sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8; };
  for (;;) {
    BlockInfo b;
    const size_t blockBits = r.Used();
    b.final = r.Bits(1) != 0;
    b.type = static_cast<int>(r.Bits(2));
    b.start = p.out.size();
    if (r.over) return fail("ends inside a block header");
    if (b.type == 0) {
      r.bitBuf = 0;
      r.bitCnt = 0;
      if (r.pos + 4 > raw.size()) return fail("stored block cut short");
      uint32_t len = static_cast<uint8_t>(raw[r.pos]) | static_cast<uint8_t>(raw[r.pos + 1]) << 8;
      uint32_t nlen = static_cast<uint8_t>(raw[r.pos + 2]) | static_cast<uint8_t>(raw[r.pos + 3]) << 8;
      if ((len ^ 0xFFFF) != nlen) return fail("stored length and complement disagree");
      r.pos += 4;
      if (r.pos + len > raw.size()) return fail("stored data cut short");
      p.out.append(raw, r.pos, len);
      r.pos += len;
    } else if (b.type == 1 || b.type == 2) {
      Code lit, dist;
      std::vector<int> ll(288), dl(30);
      if (b.type == 1) {
        for (int i = 0; i < 288; ++i) ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::fill(dl.begin(), dl.end(), 5);
        lit.Build(ll, true);
        dist.Build(dl, true);
      } else {
        b.hlit = static_cast<int>(r.Bits(5)) + 257;
        b.hdist = static_cast<int>(r.Bits(5)) + 1;
        b.hclen = static_cast<int>(r.Bits(4)) + 4;
        if (b.hlit > 286 || b.hdist > 30) return fail("too many codes");
        std::vector<int> cl(19, 0);
        for (int i = 0; i < b.hclen; ++i) cl[kOrder[i]] = static_cast<int>(r.Bits(3));
        for (int l : cl) b.maxBitLenLen = std::max(b.maxBitLenLen, l);
        Code clc;
        if (!clc.Build(cl, false)) return fail("bad code-length code");
        std::vector<int> lens;
        while (static_cast<int>(lens.size()) < b.hlit + b.hdist) {
          int sym = clc.Decode(r);
          if (sym < 0) return fail("bad code-length symbol");
          if (sym < 16) {
            lens.push_back(sym);
          } else {
            int rep = 0, val = 0;
            if (sym == 16) {
              if (lens.empty()) return fail("repeat without a length");
              val = lens.back();
              rep = 3 + static_cast<int>(r.Bits(2));
            } else if (sym == 17) {
              rep = 3 + static_cast<int>(r.Bits(3));
            } else {
              rep = 11 + static_cast<int>(r.Bits(7));
            }
            if (static_cast<int>(lens.size()) + rep > b.hlit + b.hdist) return fail("repeat past the end");
            lens.insert(lens.end(), rep, val);
          }
        }
        ll.assign(lens.begin(), lens.begin() + b.hlit);
        dl.assign(lens.begin() + b.hlit, lens.end());
        for (int l : ll) b.maxLitLen = std::max(b.maxLitLen, l);
        if (ll[256] == 0) return fail("no end-of-block code");
        if (!lit.Build(ll, false)) return fail("bad literal/length code");
        if (!dist.Build(dl, false)) return fail("bad distance code");
      }
      b.litFreq.assign(288, 0);
      b.fixedBits = 3;
      for (;;) {
        int sym = lit.Decode(r);
        if (sym < 0) return fail("bad literal/length symbol");
        ++b.litFreq[sym];
        b.fixedBits += static_cast<size_t>(fixedLength(sym));
        if (sym < 256) {
          p.out += static_cast<char>(sym);
          ++b.symbols;
        } else if (sym == 256) {
          break;
        } else {
          sym -= 257;
          if (sym >= 29) return fail("length symbol 286 or 287");
          uint32_t len = kLBase[sym] + r.Bits(kLExtra[sym]);
          int ds = dist.Decode(r);
          if (ds < 0 || ds >= 30) return fail("bad distance symbol");
          uint32_t d = kDBase[ds] + r.Bits(kDExtra[ds]);
          b.fixedBits += kLExtra[sym] + 5u + kDExtra[ds];
          if (r.over) return fail("ends inside a match");
          if (d > p.out.size()) return fail("distance before the start");
          p.matches.push_back({len, d, p.out.size()});
          for (uint32_t i = 0; i < len; ++i) p.out += p.out[p.out.size() - d];
          ++b.symbols;
          ++b.matches;
        }
      }
    } else {
      return fail("block type 3");
    }
    if (r.over) return fail("ends inside a block");
    b.length = p.out.size() - b.start;
    if (b.type != 0) b.bits = r.Used() - blockBits;
    p.blocks.push_back(b);
    if (b.final) break;
  }
  p.bytesUsed = r.pos;
  p.ok = true;
  return p;
}

int HuffmanDepth(const std::vector<uint32_t>& freq) {
  // Nodes as (weight, depth); the depth of the merged node is one more than the deeper one.
  using Node = std::pair<uint64_t, int>;
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
  for (uint32_t f : freq)
    if (f) q.push({f, 0});
  if (q.size() < 2) return 0;
  while (q.size() > 1) {
    Node a = q.top();
    q.pop();
    Node b = q.top();
    q.pop();
    q.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  return q.top().second;
}

}  // namespace addtest
