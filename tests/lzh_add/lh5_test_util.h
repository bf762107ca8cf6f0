// Shared by the lh5 encoder and LZH add tests: a parser of "-lh5-" streams of the tests' own
// (blocks, code tables and tokens, written independently of the engine's decoder), a
// brute-force reference of the encoder's choice of tokens, the encoder run over bytes, test
// data of several kinds, and the jlha oracle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lzh/lh5/lh5enc.h"
#include "lzh/lzh_test_util.h"
#include "lzh/lzhconst.h"
#include "support/samples.h"

namespace lh5test {

using namespace lzhtest;

// --- Parsing a stream -------------------------------------------------------------------------

struct Token {
  bool match = false;
  int literal = 0;
  int length = 0;    // 3 to 256
  int distance = 0;  // the stored distance: the copy starts distance + 1 bytes back
  size_t at = 0;     // offset in the unpacked data
};

struct Block {
  unsigned count = 0;
  bool tSingle = false, cSingle = false, pSingle = false;
  int cSymbol = -1, pSymbol = -1;
  size_t matches = 0, literals = 0;
  size_t firstToken = 0;
  // The code lengths the block was written with: 510 c-lengths and 14 p-lengths, all 0 for a
  // code in its single-symbol form.
  std::vector<int> cLens = std::vector<int>(510, 0);
  std::vector<int> pLens = std::vector<int>(14, 0);
};

struct Parsed {
  bool ok = false;
  std::string error;
  std::vector<Block> blocks;
  std::vector<Token> tokens;
  std::string out;
  size_t bitsUsed = 0;
};

class BitReader {
 public:
  explicit BitReader(const std::string& s) : s_(s) {}
  unsigned Bit() {
    unsigned b = 0;
    if (pos_ / 8 < s_.size())
      b = (static_cast<unsigned char>(s_[pos_ / 8]) >> (7 - pos_ % 8)) & 1;
    else
      overrun_ = true;
    ++pos_;
    return b;
  }
  unsigned Bits(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  size_t pos() const { return pos_; }
  bool overrun() const { return overrun_; }

 private:
  const std::string& s_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// A canonical prefix code from its lengths (codes by length, then symbol), decoded bit by bit.
struct Code {
  bool single = false;
  int symbol = 0;
  std::vector<int> count = std::vector<int>(17, 0);
  std::vector<int> sorted;  // symbols by (length, symbol)

  bool Build(const std::vector<int>& lens) {
    single = false;
    std::fill(count.begin(), count.end(), 0);
    sorted.clear();
    for (int l : lens) {
      if (l > 16) return false;
      ++count[l];
    }
    for (int l = 1; l <= 16; ++l)
      for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s] == l) sorted.push_back(static_cast<int>(s));
    // The lengths must fill the code space exactly.
    long space = 0;
    for (int l = 1; l <= 16; ++l) space += static_cast<long>(count[l]) << (16 - l);
    return space == (1L << 16);
  }
  int Decode(BitReader& in) const {
    if (single) return symbol;
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 16; ++l) {
      code |= static_cast<int>(in.Bit());
      const int c = count[l];
      if (code - first < c) return sorted[static_cast<size_t>(index + code - first)];
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return -1;
  }
};

// Parses a whole stream that unpacks to `unpacked` bytes (the decoder's window starts as
// spaces). Fails on any table that does not make a complete code.
inline Parsed ParseLh5(const std::string& stream, size_t unpacked) {
  Parsed p;
  BitReader in(stream);
  std::string& out = p.out;
  auto fail = [&](const std::string& why) {
    p.error = why;
    return p;
  };
  auto readPt = [&](int nn, int nbit, int special, Code& code, bool& single,
                    std::vector<int>* kept = nullptr) -> bool {
    const int n = static_cast<int>(in.Bits(nbit));
    if (n == 0) {
      code.single = true;
      code.symbol = static_cast<int>(in.Bits(nbit));
      single = true;
      return true;
    }
    if (n > nn) return false;
    std::vector<int> lens(static_cast<size_t>(nn), 0);
    int i = 0;
    while (i < n) {
      int c = static_cast<int>(in.Bits(3));
      if (c == 7)
        while (in.Bit()) ++c;
      lens[static_cast<size_t>(i++)] = c;
      if (i == special) {
        int z = static_cast<int>(in.Bits(2));
        while (z-- > 0 && i < nn) lens[static_cast<size_t>(i++)] = 0;
      }
    }
    single = false;
    if (kept) *kept = lens;
    return code.Build(lens);
  };
  while (out.size() < unpacked) {
    Block b;
    b.count = in.Bits(16);
    b.firstToken = p.tokens.size();
    Code t, c, pc;
    if (!readPt(19, 5, 3, t, b.tSingle)) return fail("t-table");
    const int n = static_cast<int>(in.Bits(9));
    if (n == 0) {
      c.single = true;
      c.symbol = static_cast<int>(in.Bits(9));
      b.cSingle = true;
      b.cSymbol = c.symbol;
    } else {
      if (n > 510) return fail("c-count");
      std::vector<int> lens(510, 0);
      int i = 0;
      while (i < n) {
        const int s = t.Decode(in);
        if (s < 0) return fail("t-code");
        int run = 0;
        if (s == 0) run = 1;
        if (s == 1) run = static_cast<int>(in.Bits(4)) + 3;
        if (s == 2) run = static_cast<int>(in.Bits(9)) + 20;
        if (s <= 2) {
          if (i + run > n) return fail("c-run");
          i += run;
        } else {
          lens[static_cast<size_t>(i++)] = s - 2;
        }
      }
      if (!c.Build(lens)) return fail("c-table");
      b.cLens = lens;
    }
    if (!readPt(14, 4, -1, pc, b.pSingle, &b.pLens)) return fail("p-table");
    if (b.pSingle) b.pSymbol = pc.symbol;
    if (b.count == 0) return fail("empty block");
    for (unsigned k = 0; k < b.count; ++k) {
      if (out.size() >= unpacked) return fail("tokens beyond the data");
      const int s = c.Decode(in);
      if (s < 0) return fail("c-code");
      Token tok;
      tok.at = out.size();
      if (s < 256) {
        tok.literal = s;
        out.push_back(static_cast<char>(s));
        ++b.literals;
      } else {
        tok.match = true;
        tok.length = s - 253;
        const int j = pc.Decode(in);
        if (j < 0 || j > 13) return fail("p-code");
        tok.distance = j <= 1 ? j : (1 << (j - 1)) + static_cast<int>(in.Bits(j - 1));
        for (int m = 0; m < tok.length; ++m) {
          const long from = static_cast<long>(out.size()) - tok.distance - 1;
          out.push_back(from < 0 ? ' ' : out[static_cast<size_t>(from)]);
        }
        ++b.matches;
      }
      p.tokens.push_back(tok);
    }
    p.blocks.push_back(b);
    if (in.overrun()) return fail("stream ends early");
  }
  if (out.size() != unpacked) return fail("the last match runs past the data");
  p.bitsUsed = in.pos();
  // Nothing but the zero bits that complete the last byte follows.
  if ((p.bitsUsed + 7) / 8 != stream.size()) return fail("bytes after the last block");
  while (in.pos() % 8) {
    if (in.Bit()) return fail("padding bits not zero");
  }
  p.ok = true;
  return p;
}

// Bytes a block takes in the encoder's buffer: a flag byte per group of eight tokens, one byte
// per literal, three per match.
inline size_t BlockBytes(const std::vector<Token>& tokens, size_t from, size_t count) {
  size_t bytes = (count + 7) / 8;
  for (size_t i = from; i < from + count; ++i) bytes += tokens[i].match ? 3 : 1;
  return bytes;
}

// --- Reference choice of tokens -----------------------------------------------------------------

struct Match {
  int length = 0;
  int distance = 0;  // stored form, as in Token
};

// The encoder's rules worked out by brute force from the data, the finder's constants and the
// code lengths of the parsed blocks: with nothing to beat but 2 bytes, first the newest
// earlier position of the same 3-byte hash within 8191 bytes; then, with 4 bytes or more
// left, the earlier positions of the same 4-byte chain hash, newest first, the first
// kLh5ChainDepth of them within 8191 bytes; the longest common prefix (cut to the bytes left
// and to 256), the first found of equal ones, the search ending at kLh5NiceLength; a 3-byte
// match only when its estimated bits are below its literals'; the lazy step weighed in bits.
// The estimates follow the blocks as the encoder sends them: a block goes when a group of
// eight tokens starts with the buffer holding bufSize - 24 bytes or more, and from then on its
// lengths give the bits.
class ReferenceCoder {
 public:
  ReferenceCoder(const std::string& d, const std::vector<Block>& blocks, uint32_t bufSize)
      : d_(d), blocks_(blocks), bufSize_(bufSize), chains_(1u << kLh5HashBits),
        near_(1u << kLh5NearBits, -1) {
    lit_.assign(256, kLh5FirstCLen);
    len_.assign(kLh5NC - 256, kLh5FirstCLen);
    for (int j = 0; j < kLh5NP; ++j) dist_.push_back(kLh5FirstPLen + (j > 1 ? j - 1 : 0));
  }

  std::vector<Token> Run() {
    const int n = static_cast<int>(d_.size());
    int i = 0;
    Match cur = Find(i, 2, kLh5ChainDepth);
    while (i < n) {
      Match last = cur;
      int covered;
      if (last.length >= kLh5LazyLength) {
        Store(MatchToken(i, last));
        covered = last.length - 1;
      } else {
        ++i;
        const Match next = Find(i, std::max(last.length, 2),
                                last.length >= kLh5GoodLength ? kLh5ChainDepth / 4 : kLh5ChainDepth);
        bool literal = last.length < 3;
        if (!literal && next.length > 0)
          literal = Lit(i - 1) + Bits(next) < Bits(last) + (next.length + 1 - last.length) * kLh5ByteBits;
        if (literal) {
          Token t;
          t.at = static_cast<size_t>(i - 1);
          t.literal = Byte(i - 1);
          Store(t);
          cur = next;
          continue;
        }
        Store(MatchToken(i - 1, last));
        covered = last.length - 2;
      }
      i += covered + 1;
      cur = Find(i, 2, kLh5ChainDepth);
    }
    return tokens_;
  }

 private:
  int Byte(int i) const { return static_cast<unsigned char>(d_[static_cast<size_t>(i)]); }
  uint8_t U8(int i) const { return static_cast<uint8_t>(Byte(i)); }
  unsigned Hash(int i) const { return Lh5ChainHash(U8(i), U8(i + 1), U8(i + 2), U8(i + 3)); }
  unsigned Hash3(int i) const { return Lh5NearHash(U8(i), U8(i + 1), U8(i + 2)); }
  int Lit(int i) const { return lit_[static_cast<size_t>(Byte(i))]; }
  int Bits(const Match& m) const {
    const int j = m.distance ? 32 - __builtin_clz(static_cast<unsigned>(m.distance)) : 0;
    return len_[static_cast<size_t>(m.length - 3)] + dist_[static_cast<size_t>(j)];
  }
  static Token MatchToken(int at, const Match& m) {
    Token t;
    t.at = static_cast<size_t>(at);
    t.match = true;
    t.length = m.length;
    t.distance = m.distance;
    return t;
  }
  // The longest match at i longer than floor (length 0 when none).
  Match Find(int i, int floor, int depth) {
    const int n = static_cast<int>(d_.size());
    // Every position before i is in the tables (positions whose bytes reach past the data
    // are never looked at: no search with a match to find comes after them).
    for (; inserted_ < i; ++inserted_) {
      if (inserted_ + 4 <= n) chains_[Hash(inserted_)].push_back(inserted_);
      if (inserted_ + 3 <= n) near_[Hash3(inserted_)] = inserted_;
    }
    Match best;
    const int maxLen = std::min(256, n - i);
    if (maxLen <= floor) return best;
    int bestLen = floor;
    auto common = [&](int p) {
      int len = 0;
      while (len < maxLen && d_[static_cast<size_t>(p + len)] == d_[static_cast<size_t>(i + len)]) ++len;
      return len;
    };
    auto pays = [&](const Match& m) { return m.length > 3 || Bits(m) < Lit(i) + Lit(i + 1) + Lit(i + 2); };
    const int p3 = near_[Hash3(i)];
    if (floor < 3 && p3 >= 0 && i - p3 <= 8191) {
      const Match m{common(p3), i - p3 - 1};
      if (m.length >= 3 && pays(m)) {
        best = m;
        bestLen = m.length;
      }
    }
    if (maxLen < 4 || bestLen >= kLh5NiceLength) return best;
    const std::vector<int>& chain = chains_[Hash(i)];
    for (size_t k = chain.size(); k-- > 0 && depth > 0; --depth) {
      const int p = chain[k];
      if (i - p > 8191) break;
      const Match m{common(p), i - p - 1};
      if (m.length <= bestLen || !pays(m)) continue;
      bestLen = m.length;
      best = m;
      if (m.length >= kLh5NiceLength) break;
    }
    return best;
  }
  void Store(const Token& t) {
    if (count_ % 8 == 0) {
      if (bufPos_ >= bufSize_ - 24) {
        // The block sent: its lengths give the bits from here on.
        const Block& b = blocks_.at(sent_++);
        for (int c = 0; c < 256; ++c) lit_[static_cast<size_t>(c)] = Or(b.cLens[static_cast<size_t>(c)]);
        for (int c = 256; c < kLh5NC; ++c) len_[static_cast<size_t>(c - 256)] = Or(b.cLens[static_cast<size_t>(c)]);
        for (int j = 0; j < kLh5NP; ++j) dist_[static_cast<size_t>(j)] = Or(b.pLens[static_cast<size_t>(j)]) + (j > 1 ? j - 1 : 0);
        bufPos_ = 0;
      }
      ++bufPos_;
    }
    ++count_;
    bufPos_ += t.match ? 3 : 1;
    tokens_.push_back(t);
  }
  static int Or(int len) { return len ? len : kLh5AbsentBits; }

  const std::string& d_;
  const std::vector<Block>& blocks_;
  const uint32_t bufSize_;
  std::vector<std::vector<int>> chains_;
  std::vector<int> near_;
  std::vector<int> lit_, len_, dist_;
  std::vector<Token> tokens_;
  int inserted_ = 0;
  size_t count_ = 0;
  uint32_t bufPos_ = 0;
  size_t sent_ = 0;
};

// --- Running the encoder -------------------------------------------------------------------------

struct Packed {
  uint16_t status = 0;
  bool unpackable = false;
  uint16_t crc = 0;
  uint32_t bytesRead = 0;
  uint32_t blockSize = 0;
  std::string stream;
};

// The LZH fixture with the encoder run over bytes and the engine's decoder run over a stream.
class Lh5Test : public LzhTest {
 protected:
  // Packs data with the encoder through files in the fixture's directory (source and output
  // opened through the host layer, as the add does). budget 0 means no limit: the stream is
  // produced whole, also when it is larger than the data.
  Packed Pack(const std::string& data, uint32_t budget = 0) {
    Put("PACKSRC.BIN", data);
    Packed r;
    DosFile src, out;
    EXPECT_EQ(DosOpen(src, Dos("PACKSRC.BIN"), DosMode::ReadOnly), 0);
    EXPECT_EQ(DosCreate(out, Dos("PACKOUT.BIN")), 0);
    uint8_t* outBuf = nullptr;
    EXPECT_TRUE(TryGetMem(outBuf, kLzhOutputSize));
    // An encoder state of the test's own, as the engine keeps one per archive.
    Lh5EncodeState enc;
    r.status = kStatusNoMemory;
    if (Lh5GetEncodeMem(enc)) {
      r.blockSize = enc.blockSize;
      enc.source = &src;
      enc.sourceLeft = static_cast<uint32_t>(data.size());
      enc.out = &out;
      enc.outBuf = outBuf;
      enc.outLen = 0;
      enc.budget = budget ? budget : 0xFFFFFFFFu;
      r.status = Lh5Encode(enc);
      if (r.status == 0 && !enc.unpackable && !Lh5FlushOutput(enc)) r.status = ArchiveStatus;
      r.unpackable = enc.unpackable;
      r.crc = enc.crc;
      r.bytesRead = enc.bytesRead;
    }
    Lh5FreeEncodeMem(enc);
    FreeMemAndClear(outBuf, kLzhOutputSize);
    DosClose(src);
    DosClose(out);
    r.stream = Get("PACKOUT.BIN");
    return r;
  }

  // The engine's extraction of a member holding the stream: its status and the bytes written.
  std::pair<uint16_t, std::string> Unpack(const std::string& stream, const std::string& original) {
    Member m;
    m.method = "-lh5-";
    m.name = "RT.DAT";
    m.packed = stream;
    m.unpacked = static_cast<uint32_t>(original.size());
    m.crc = Crc16(original);
    Put("RT.LZH", Archive({m}));
    std::pair<uint16_t, std::string> r{0xFFFF, std::string()};
    uint16_t listed = 1;
    ExtractFirst(Dos("RT.LZH"), &listed, [&](const Extracted& x, const LzhEntry&) {
      r.first = x.status;
      r.second = Get("RT.DAT");
    });
    EXPECT_EQ(listed, 0);
    return r;
  }
};

// --- Test data ----------------------------------------------------------------------------------

// Text of words in lines, as an upload's text files are.
inline std::string TextData(size_t size, unsigned seed = 1) {
  static const char* words[] = {"upload", "board",  "sysop", "caller", "modem", "node", "archive", "door",
                                "baud",   "file",   "the",   "a",      "of",    "and",  "to",      "in",
                                "System/X", "Quillet", "advertisement", "strip", "member", "deep", "@NAME"};
  std::mt19937 rng(seed);
  std::string s;
  int col = 0;
  while (s.size() < size) {
    const std::string w = words[rng() % (sizeof words / sizeof *words)];
    s += w;
    col += static_cast<int>(w.size()) + 1;
    if (col > 64) {
      s += "\r\n";
      col = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(size);
  return s;
}

inline std::string RandomData(size_t size, unsigned seed = 2) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Programs as uploaded executables hold them (qt::ProgramsLike, from a fixed seed).
inline std::string ExecutableData(size_t size) { return qt::ProgramsLike(size, 3); }

// --- The jlha oracle -------------------------------------------------------------------------------

// jlha's test prints "SEVERE" and an exception for a damaged member but exits with 0, so its
// messages are read: true when it names every member as tested and reports nothing else.
inline bool JlhaTests(const std::string& hostArchive, size_t members, std::string* messages = nullptr) {
  int rc = 0;
  const std::string text = Sh("jlha t " + ShellQuote(hostArchive) + " 2>&1", &rc);
  if (messages) *messages = text;
  if (rc != 0 || text.find("SEVERE") != std::string::npos || text.find("Exception") != std::string::npos)
    return false;
  size_t tested = 0;
  for (size_t at = text.find("Tested"); at != std::string::npos; at = text.find("Tested", at + 1)) ++tested;
  return tested == members;
}

// Every regular file jlha extracts, keyed by its upper-cased path.
inline std::map<std::string, std::string> JlhaExtract(const std::string& hostArchive, const std::string& hostDir) {
  return PeerExtract("jlha", hostArchive, hostDir);
}

}  // namespace lh5test
