// A plain encoder of the lh5 family ("-lh4-" to "-lh7-") for the tests: no product code. No
// installed tool writes -lh4- (jlha writes lh5 to lh7), and a stream of any dictionary size
// made here lets the tests reach the decoder's edges for every method; lhasa decodes all four,
// so it proves these streams right before the engine is measured against them.
//
// The coding: LZSS over a dictionary of 2^dicBits bytes, matches of 3 to 256 bytes, in blocks
// of a 16-bit count of codes and three static Huffman codes, most significant bit first:
// - the code-length code (19 symbols): 5-bit count, lengths of 3 bits (7 extended by a 1 bit
//   per step and a closing 0), a 2-bit run of zero lengths after the third;
// - the literal/length code (510 symbols: bytes, then lengths 3 to 256 as 256 to 509): 9-bit
//   count, lengths in the code-length code (0: one zero, 1: 3 to 18 zeros in 4 bits, 2: 20 to
//   531 zeros in 9 bits, k: length k - 2);
// - the position code (dicBits + 1 symbols, the bit length of distance - 1): a count of 4 bits
//   (lh4, lh5) or 5 bits (lh6, lh7), lengths as for the code-length code without the run;
// a code of one symbol is a count of 0 and the symbol. Canonical codes, at most 16 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace lhxenc {

constexpr int kNC = 510;
constexpr int kNT = 19;
constexpr int kMaxLen = 256;
constexpr int kMinLen = 3;
constexpr int kMaxBits = 16;

// Bits most significant first; the last byte filled up with zero bits.
struct Bits {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void Put(uint32_t v, int bits) {
    for (int k = bits - 1; k >= 0; --k) {
      acc = (acc << 1) | ((v >> k) & 1u);
      if (++n == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  // What was written so far; the writer stays as it is.
  std::string Done() const {
    std::string s = out;
    if (n) s.push_back(static_cast<char>(acc << (8 - n)));
    return s;
  }
};

// Huffman code lengths of at most kMaxBits bits for the symbols with a count (0 for the
// others); counts are halved until the tree is shallow enough.
inline std::vector<uint8_t> Lengths(std::vector<uint32_t> freq) {
  const int n = static_cast<int>(freq.size());
  for (;;) {
    std::vector<uint8_t> len(n, 0);
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
    std::vector<int> parent(2 * n, -1);
    for (int i = 0; i < n; ++i)
      if (freq[i]) q.push({freq[i], i});
    if (q.size() < 2) {
      if (!q.empty()) len[q.top().second] = 1;
      return len;
    }
    int next = n;
    while (q.size() > 1) {
      Node a = q.top();
      q.pop();
      Node b = q.top();
      q.pop();
      parent[a.second] = parent[b.second] = next;
      q.push({a.first + b.first, next++});
    }
    int deepest = 0;
    for (int i = 0; i < n; ++i) {
      if (!freq[i]) continue;
      int d = 0;
      for (int p = parent[i]; p != -1; p = parent[p]) ++d;
      len[i] = static_cast<uint8_t>(d);
      deepest = std::max(deepest, d);
    }
    if (deepest <= kMaxBits) return len;
    for (uint32_t& f : freq)
      if (f) f = (f + 1) / 2;
  }
}

// Canonical codes: by length, then by symbol.
inline std::vector<uint32_t> Codes(const std::vector<uint8_t>& len) {
  std::vector<uint32_t> code(len.size(), 0);
  uint32_t next = 0;
  for (int l = 1; l <= kMaxBits; ++l) {
    for (size_t s = 0; s < len.size(); ++s)
      if (len[s] == l) code[s] = next++;
    next <<= 1;
  }
  return code;
}

inline int Used(const std::vector<uint8_t>& len) {
  int used = 0;
  for (uint8_t l : len) used += l != 0;
  return used;
}
inline int Last(const std::vector<uint8_t>& len) {
  int n = static_cast<int>(len.size());
  while (n > 0 && len[n - 1] == 0) --n;
  return n;
}

// Lengths of the code-length and position codes: 3 bits, 7 and more as 7 and a run of 1 bits.
inline void PutPtLength(Bits& w, int l) {
  if (l < 7) {
    w.Put(static_cast<uint32_t>(l), 3);
    return;
  }
  w.Put(7, 3);
  for (int k = 7; k < l; ++k) w.Put(1, 1);
  w.Put(0, 1);
}

inline void PutPtLengths(Bits& w, const std::vector<uint8_t>& len, int countBits, int special, int singleSymbol) {
  if (Used(len) < 2) {
    w.Put(0, countBits);
    w.Put(static_cast<uint32_t>(singleSymbol), countBits);
    return;
  }
  const int n = Last(len);
  w.Put(static_cast<uint32_t>(n), countBits);
  for (int i = 0; i < n;) {
    PutPtLength(w, len[i++]);
    if (i == special) {
      int z = 0;
      while (z < 3 && i + z < n && len[i + z] == 0) ++z;
      w.Put(static_cast<uint32_t>(z), 2);
      i += z;
    }
  }
}

struct Token {
  int sym;        // 0-255 a byte, 256 + (length - 3) a match
  uint32_t dist;  // the match's distance - 1
};

inline int BitLength(uint32_t v) {
  int b = 0;
  while (v) {
    ++b;
    v >>= 1;
  }
  return b;
}

// The c-lengths as code-length symbols (with their extra bits) for one block.
inline void CLengthSymbols(const std::vector<uint8_t>& cLen, std::vector<std::pair<int, int>>* out) {
  const int n = Last(cLen);
  for (int i = 0; i < n;) {
    if (cLen[i] != 0) {
      out->push_back({cLen[i] + 2, 0});
      ++i;
      continue;
    }
    int k = 0;
    while (i + k < n && cLen[i + k] == 0) ++k;
    i += k;
    if (k <= 2) {
      while (k-- > 0) out->push_back({0, 0});
    } else if (k <= 18) {
      out->push_back({1, k - 3});
    } else if (k == 19) {
      out->push_back({0, 0});
      out->push_back({1, 15});
    } else {
      out->push_back({2, k - 20});
    }
  }
}

inline void PutBlock(Bits& w, const std::vector<Token>& toks, int dicBits) {
  const int np = dicBits + 1;
  const int pBits = dicBits > 13 ? 5 : 4;
  std::vector<uint32_t> cFreq(kNC, 0), pFreq(np, 0);
  for (const Token& t : toks) {
    ++cFreq[t.sym];
    if (t.sym >= 256) ++pFreq[BitLength(t.dist)];
  }
  const std::vector<uint8_t> cLen = Lengths(cFreq);
  const std::vector<uint8_t> pLen = Lengths(pFreq);
  const std::vector<uint32_t> cCode = Codes(cLen), pCode = Codes(pLen);
  w.Put(static_cast<uint32_t>(toks.size()), 16);
  if (Used(cLen) < 2) {
    w.Put(0, 5);  // no code-length code needed
    w.Put(0, 5);
    w.Put(0, 9);
    w.Put(static_cast<uint32_t>(toks[0].sym), 9);
  } else {
    std::vector<std::pair<int, int>> syms;
    CLengthSymbols(cLen, &syms);
    std::vector<uint32_t> tFreq(kNT, 0);
    for (const auto& s : syms) ++tFreq[s.first];
    const std::vector<uint8_t> tLen = Lengths(tFreq);
    const std::vector<uint32_t> tCode = Codes(tLen);
    PutPtLengths(w, tLen, 5, 3, syms[0].first);
    w.Put(static_cast<uint32_t>(Last(cLen)), 9);
    const bool single = Used(tLen) < 2;
    for (const auto& s : syms) {
      if (!single) w.Put(tCode[s.first], tLen[s.first]);
      if (s.first == 1) w.Put(static_cast<uint32_t>(s.second), 4);
      if (s.first == 2) w.Put(static_cast<uint32_t>(s.second), 9);
    }
  }
  int pSingle = 0;
  for (int j = 0; j < np; ++j)
    if (pFreq[j]) pSingle = j;
  PutPtLengths(w, pLen, pBits, -1, pSingle);
  const bool cSingle = Used(cLen) < 2, pOne = Used(pLen) < 2;
  for (const Token& t : toks) {
    if (!cSingle) w.Put(cCode[t.sym], cLen[t.sym]);
    if (t.sym < 256) continue;
    const int j = BitLength(t.dist);
    if (!pOne) w.Put(pCode[j], pLen[j]);
    if (j > 1) w.Put(t.dist - (1u << (j - 1)), j - 1);
  }
}

// The tokens of a greedy parse with hash chains (maxChain candidates per position; 0: literals
// only), distances within the dictionary.
inline std::vector<Token> Parse(const std::string& data, int dicBits, int maxChain) {
  const uint32_t dict = 1u << dicBits;
  const size_t n = data.size();
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  std::vector<int64_t> head(1 << 16, -1), prev(n, -1);
  auto hash = [&](size_t i) { return ((p[i] << 8) ^ (p[i + 1] << 4) ^ p[i + 2]) & 0xFFFF; };
  auto insert = [&](size_t i) {
    if (i + 2 >= n) return;
    const int h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  std::vector<Token> toks;
  for (size_t i = 0; i < n;) {
    int bestLen = 0;
    uint32_t bestDist = 0;
    if (maxChain > 0 && i + 2 < n) {
      int64_t cand = head[hash(i)];
      for (int c = 0; c < maxChain && cand >= 0 && i - static_cast<size_t>(cand) <= dict; ++c) {
        const size_t s = static_cast<size_t>(cand);
        int l = 0;
        while (l < kMaxLen && i + l < n && p[s + l] == p[i + l]) ++l;
        if (l > bestLen) {
          bestLen = l;
          bestDist = static_cast<uint32_t>(i - s - 1);
        }
        cand = prev[s];
      }
    }
    if (bestLen >= kMinLen) {
      toks.push_back({256 + bestLen - kMinLen, bestDist});
      for (int k = 0; k < bestLen; ++k) insert(i + k);
      i += static_cast<size_t>(bestLen);
    } else {
      toks.push_back({p[i], 0});
      insert(i);
      ++i;
    }
  }
  return toks;
}

// The whole stream for data, blockCodes codes per block.
inline std::string Encode(const std::string& data, int dicBits, int maxChain = 32, size_t blockCodes = 16384) {
  const std::vector<Token> toks = Parse(data, dicBits, maxChain);
  Bits w;
  for (size_t at = 0; at < toks.size(); at += blockCodes) {
    const size_t end = std::min(toks.size(), at + blockCodes);
    PutBlock(w, std::vector<Token>(toks.begin() + static_cast<long>(at), toks.begin() + static_cast<long>(end)),
             dicBits);
  }
  return w.Done();
}

}  // namespace lhxenc
