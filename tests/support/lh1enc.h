// A small "-lh1-" encoder for the benchmarks and the tests: no product code. No installed
// tool writes lh1 (jlha writes lh5 to lh7 only), so this makes the lh1 archives.
//
// LZHUF coding: LZSS over a 4096-byte ring whose first 4036 bytes start as spaces (writing
// starts at 4036), matches of 3 to 60 bytes at distances up to 4036, one adaptive Huffman
// code for the 256 literals and the 58 lengths (symbol = length + 253), and for a distance d
// the value d - 1 split into 6 upper bits (fixed canonical code, 3 to 8 bits long) and 6
// lower bits verbatim. The match finder is a plain hash chain; the archive is one level-0
// header per member. Written on its own, without the engine's headers, so that the engine's
// decoder and this encoder check each other (and lhasa checks both).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lh1enc {

constexpr int kRing = 4096;
constexpr int kMaxLen = 60;
constexpr int kMinLen = 3;
constexpr int kStart = kRing - kMaxLen;  // 4036
constexpr int kMaxDist = kStart;
constexpr int kSymbols = 256 + kMaxLen - kMinLen + 1;  // 314
constexpr int kNodes = 2 * kSymbols - 1;                // 627
constexpr int kRoot = kNodes - 1;

inline uint16_t Crc16(const std::string& data, uint16_t crc = 0) {
  for (unsigned char ch : data) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

class Encoder {
 public:
  // maxChain bounds the hash-chain search; 0 disables matches (literals only).
  explicit Encoder(int maxChain = 64) : maxChain_(maxChain) {}

  std::string Encode(const std::string& data) {
    InitTree();
    out_.clear();
    bitBuf_ = 0;
    bitCount_ = 0;
    // Linear history: the ring's initial spaces, then the data.
    std::string hist(kStart, ' ');
    hist += data;
    const int total = static_cast<int>(hist.size());
    head_.assign(1 << 15, -1);
    prev_.assign(static_cast<size_t>(total), -1);
    for (int p = 0; p < kStart; ++p) Insert(hist, p);
    int pos = kStart;
    while (pos < total) {
      int len = 0, dist = 0;
      FindMatch(hist, pos, &len, &dist);
      if (len >= kMinLen) {
        EncodeSymbol(256 + len - kMinLen);
        EncodePosition(dist - 1);
        for (int k = 0; k < len; ++k) Insert(hist, pos + k);
        pos += len;
      } else {
        EncodeSymbol(static_cast<unsigned char>(hist[static_cast<size_t>(pos)]));
        Insert(hist, pos);
        ++pos;
      }
    }
    if (bitCount_ > 0) out_.push_back(static_cast<char>(bitBuf_ << (8 - bitCount_)));
    return out_;
  }

  // Symbols coded by the last Encode, for tests that need a count past the tree rebuild.
  long symbols() const { return symbols_; }

 private:
  void InitTree() {
    for (int i = 0; i < kSymbols; ++i) {
      freq_[i] = 1;
      son_[i] = i + kNodes;
      prnt_[i + kNodes] = i;
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      prnt_[i] = prnt_[i + 1] = j;
    }
    freq_[kNodes] = 0xFFFF;
    prnt_[kRoot] = 0;
    symbols_ = 0;
  }

  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i)
      if (son_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
      unsigned f = freq_[i] + freq_[i + 1];
      int k = n - 1;
      while (f < freq_[k]) --k;
      ++k;
      for (int m = n; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = i;
    }
    for (int i = 0; i < kNodes; ++i) {
      int k = son_[i];
      prnt_[k] = i;
      if (k < kNodes) prnt_[k + 1] = i;
    }
  }

  void Update(int c) {
    if (freq_[kRoot] == 0x8000) Rebuild();
    int n = prnt_[c + kNodes];
    do {
      unsigned f = ++freq_[n];
      int l = n + 1;
      if (f > freq_[l]) {
        while (f > freq_[l + 1]) ++l;
        freq_[n] = freq_[l];
        freq_[l] = f;
        int a = son_[n];
        prnt_[a] = l;
        if (a < kNodes) prnt_[a + 1] = l;
        int b = son_[l];
        son_[l] = a;
        prnt_[b] = n;
        if (b < kNodes) prnt_[b + 1] = n;
        son_[n] = b;
        n = l;
      }
      n = prnt_[n];
    } while (n != 0);
  }

  void PutBit(int b) {
    bitBuf_ = (bitBuf_ << 1) | static_cast<unsigned>(b & 1);
    if (++bitCount_ == 8) {
      out_.push_back(static_cast<char>(bitBuf_));
      bitBuf_ = 0;
      bitCount_ = 0;
    }
  }
  void PutBits(unsigned v, int n) {
    for (int k = n - 1; k >= 0; --k) PutBit(static_cast<int>(v >> k));
  }

  // The path from the root to the symbol's leaf: a node at an odd index is a right child.
  void EncodeSymbol(int c) {
    int path[64];
    int depth = 0;
    for (int k = prnt_[c + kNodes]; k != kRoot; k = prnt_[k]) path[depth++] = k & 1;
    while (depth > 0) PutBit(path[--depth]);
    Update(c);
    ++symbols_;
  }

  void EncodePosition(int value) {
    // Upper 6 bits: canonical code with 1, 3, 8, 12, 24, 16 codes of 3 to 8 bits.
    static const int kCounts[6] = {1, 3, 8, 12, 24, 16};
    int upper = value >> 6;
    unsigned code = 0;
    int len = 3, first = 0;
    for (int g = 0; g < 6; ++g, ++len) {
      if (upper < first + kCounts[g]) {
        PutBits(code + static_cast<unsigned>(upper - first), len);
        break;
      }
      code = (code + static_cast<unsigned>(kCounts[g])) << 1;
      first += kCounts[g];
    }
    PutBits(static_cast<unsigned>(value & 0x3F), 6);
  }

  static unsigned Hash(const std::string& h, int p) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(h.data()) + p;
    return ((s[0] << 10) ^ (s[1] << 5) ^ s[2]) & 0x7FFF;
  }
  void Insert(const std::string& h, int p) {
    if (p + 2 >= static_cast<int>(h.size())) return;
    unsigned k = Hash(h, p);
    prev_[static_cast<size_t>(p)] = head_[k];
    head_[k] = p;
  }
  void FindMatch(const std::string& h, int pos, int* bestLen, int* bestDist) {
    *bestLen = 0;
    const int total = static_cast<int>(h.size());
    const int limit = std::min(kMaxLen, total - pos);
    if (limit < kMinLen || maxChain_ == 0) return;
    int cand = head_[Hash(h, pos)];
    for (int chain = 0; cand >= 0 && chain < maxChain_; ++chain, cand = prev_[static_cast<size_t>(cand)]) {
      const int dist = pos - cand;
      if (dist > kMaxDist) break;
      int l = 0;
      while (l < limit && h[static_cast<size_t>(cand + l)] == h[static_cast<size_t>(pos + l)]) ++l;
      if (l > *bestLen) {
        *bestLen = l;
        *bestDist = dist;
        if (l == limit) break;
      }
    }
  }

  int maxChain_;
  unsigned freq_[kNodes + 1];
  int son_[kNodes];
  int prnt_[kNodes + kSymbols];
  std::vector<int> head_, prev_;
  std::string out_;
  unsigned bitBuf_ = 0;
  int bitCount_ = 0;
  long symbols_ = 0;
};

// One level-0 member header and its data.
inline std::string Level0Member(const std::string& method, const std::string& name, const std::string& packed,
                                uint32_t unpacked, uint16_t crc, uint32_t dosStamp = 0x3C210000u,
                                uint8_t attr = 0x20) {
  std::string h;
  h.push_back(static_cast<char>(22 + name.size()));
  h.push_back(0);  // checksum, below
  h += method;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(packed.size()));
  put32(unpacked);
  put32(dosStamp);  // time (low 16), date (high 16)
  h.push_back(static_cast<char>(attr));
  h.push_back(0);  // level
  h.push_back(static_cast<char>(name.size()));
  h += name;
  h.push_back(static_cast<char>(crc));
  h.push_back(static_cast<char>(crc >> 8));
  unsigned sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
  h[1] = static_cast<char>(sum);
  return h + packed;
}

// An archive of lh1 members (name, data), ended by the zero byte.
inline std::string Lh1Archive(const std::vector<std::pair<std::string, std::string>>& files, int maxChain = 64) {
  std::string arc;
  Encoder enc(maxChain);
  for (const auto& f : files) arc += Level0Member("-lh1-", f.first, enc.Encode(f.second),
                                                  static_cast<uint32_t>(f.second.size()), Crc16(f.second));
  arc.push_back(0);
  return arc;
}

}  // namespace lh1enc
