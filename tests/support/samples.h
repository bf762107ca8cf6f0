// Sample files for the tests that pack and unpack, in place of the host's own programs and
// documentation (which differ from machine to machine and may be missing): made from seeds by
// xorshift32 alone, so that every machine and every standard library gives the same bytes.
// Header-only.
//   DocumentLike: what /usr/share/doc and /usr/include hold: prose paragraphs over a vocabulary
//     of a few hundred words drawn with a skewed (Zipf-like) frequency, wrapped at 72 columns,
//     copyright lines, licence paragraphs repeated word for word from document to document
//     (long matches far back), and C header blocks (defines, prototypes, structures). Only
//     printable ASCII, tabs and line feeds.
//   ProgramsLike: what /usr/bin holds: ELF programs one after the other, each an ELF header
//     and program headers (mostly zero bytes), zero padding to page boundaries, code
//     (ExecutableLike), a read-only string table of messages, a data section of bytes that do
//     not pack (constants, packed resources) and a symbol table of 24-byte records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/encoder_inputs.h"
#include "support/zipdata.h"

namespace qt {

namespace samples {

// The vocabulary every document shares: frequent short words first, then words of one to four
// syllables, made once from a fixed seed.
inline const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {"the", "of",   "and", "to",  "a",   "in",   "is",  "for",
                                  "that", "with", "be", "or",  "this", "by", "not", "are",
                                  "file", "you", "it",  "may", "any", "all",  "on",  "as"};
    static const char* syllables[] = {"ar", "chi", "ve", "up", "load", "mo", "dem", "sys", "op",
                                      "con", "fig", "ure", "li", "cense", "pro", "gram", "da",
                                      "ta", "in", "ter", "face", "de", "vice", "net", "work",
                                      "ex", "tract", "com", "press", "head", "er", "buf", "fer",
                                      "sig", "nal", "han", "dle", "po", "si", "tion", "wr", "ite"};
    uint32_t s = 0x5EED5EEDu;
    while (w.size() < 600) {
      std::string word;
      const uint32_t parts = 1 + NextRandom(s) % 4;
      for (uint32_t i = 0; i < parts; ++i) word += syllables[NextRandom(s) % 42];
      w.push_back(word);
    }
    return w;
  }();
  return words;
}

// A word, the frequent ones far more often: the index is the cube of a uniform fraction.
inline const std::string& Word(uint32_t& s) {
  const std::vector<std::string>& w = Words();
  const uint64_t u = NextRandom(s) % 1024;
  return w[static_cast<size_t>(u * u * u * w.size() / (1024ull * 1024 * 1024))];
}

inline std::string Sentence(uint32_t& s) {
  std::string t;
  const uint32_t count = 6 + NextRandom(s) % 15;
  for (uint32_t i = 0; i < count; ++i) {
    std::string w = Word(s);
    if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (i > 0) t += NextRandom(s) % 11 == 0 ? ", " : " ";
    t += w;
    if (NextRandom(s) % 40 == 0) t += " " + std::to_string(NextRandom(s) % 2048);
  }
  return t + (NextRandom(s) % 9 == 0 ? ":" : ".");
}

// Sentences filled into lines of at most 72 columns, then a blank line.
inline std::string Paragraph(uint32_t& s) {
  std::string words;
  const uint32_t count = 2 + NextRandom(s) % 5;
  for (uint32_t i = 0; i < count; ++i) words += (i ? " " : "") + Sentence(s);
  std::string out;
  size_t col = 0, p = 0;
  while (p < words.size()) {
    size_t e = words.find(' ', p);
    if (e == std::string::npos) e = words.size();
    const size_t len = e - p;
    if (col > 0 && col + 1 + len > 72) {
      out += '\n';
      col = 0;
    } else if (col > 0) {
      out += ' ';
      ++col;
    }
    out.append(words, p, len);
    col += len;
    p = e + 1;
  }
  return out + "\n\n";
}

// The licence paragraphs documents repeat word for word.
inline const std::vector<std::string>& Boilerplate() {
  static const std::vector<std::string> paragraphs = [] {
    std::vector<std::string> v;
    uint32_t s = 0xB01E4u;
    for (int i = 0; i < 4; ++i) {
      std::string p;
      for (int k = 0; k < 4; ++k) p += Paragraph(s);
      v.push_back(p);
    }
    return v;
  }();
  return paragraphs;
}

// (Each draw is a statement of its own: the operands of one expression may be evaluated in
// any order, which would make the bytes the compiler's choice.)
inline std::string Identifier(uint32_t& s, bool upper) {
  std::string id = Word(s);
  id += "_";
  id += Word(s);
  if (upper)
    for (char& c : id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return id;
}

inline std::string HeaderBlock(uint32_t& s) {
  std::string b = "#ifndef ";
  b += Identifier(s, true);
  b += "_H\n";
  const uint32_t lines = 5 + NextRandom(s) % 20;
  for (uint32_t i = 0; i < lines; ++i) {
    const uint32_t kind = NextRandom(s) % 4;
    if (kind < 2) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%04x", NextRandom(s) % 65536);
      b += "#define ";
      b += Identifier(s, true);
      b += "\t";
      b += hex;
      b += "\n";
    } else if (kind == 2) {
      b += "extern int ";
      b += Identifier(s, false);
      b += "(const char *";
      b += Word(s);
      b += ", size_t ";
      b += Word(s);
      b += ");\n";
    } else {
      b += "struct ";
      b += Word(s);
      b += " {\n\tint ";
      b += Word(s);
      b += ";\n\tchar *";
      b += Word(s);
      b += ";\n\tunsigned long ";
      b += Word(s);
      b += ";\n};\n";
    }
  }
  return b + "#endif\n\n";
}

// 32-bit little-endian.
inline void Put32(std::string& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b += static_cast<char>(v >> (8 * k));
}

inline void PadTo(std::string& b, size_t start, size_t boundary) {
  while ((b.size() - start) % boundary != 0) b += '\0';
}

}  // namespace samples

inline std::string DocumentLike(size_t n, uint32_t seed) {
  std::string b;
  uint32_t s = seed * 2654435761u | 1;
  while (b.size() < n) {
    const uint32_t kind = NextRandom(s) % 8;
    if (kind == 0) {
      b += "Copyright (C) " + std::to_string(1990 + NextRandom(s) % 30);
      for (const char* sep : {" ", " ", " <", "@"}) {
        b += sep;
        b += samples::Word(s);
      }
      b += ".org>\n\n";
    } else if (kind <= 2) {
      b += samples::Boilerplate()[NextRandom(s) % 4];
    } else if (kind == 3) {
      b += samples::HeaderBlock(s);
    } else {
      b += samples::Paragraph(s);
    }
  }
  b.resize(n);
  return b;
}

inline std::string ProgramsLike(size_t n, uint32_t seed) {
  std::string b;
  uint32_t s = seed * 2654435761u | 1;
  for (uint32_t program = 0; b.size() < n; ++program) {
    const size_t start = b.size();
    // The ELF header of an x86-64 position-independent program, then its program headers.
    b += std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
    b += std::string("\x03\x00\x3e\x00\x01\x00\x00\x00", 8);
    samples::Put32(b, 0x1000 + NextRandom(s) % 0x8000);  // entry
    samples::Put32(b, 0);
    samples::Put32(b, 64);  // program headers' offset
    samples::Put32(b, 0);
    samples::Put32(b, 0x10000 + NextRandom(s) % 0x100000);  // section headers' offset
    samples::Put32(b, 0);
    const uint32_t headers = 9 + NextRandom(s) % 5;
    b += std::string("\x00\x00\x00\x00\x40\x00\x38\x00", 8);
    b += static_cast<char>(headers);
    b += std::string("\x00\x40\x00\x1e\x00\x1d\x00", 7);
    for (uint32_t i = 0; i < headers; ++i) {
      samples::Put32(b, 1 + NextRandom(s) % 7);  // type
      samples::Put32(b, 4 + NextRandom(s) % 4);  // flags
      for (int k = 0; k < 6; ++k) {
        samples::Put32(b, (NextRandom(s) % 64) * 0x1000);
        samples::Put32(b, 0);
      }
    }
    samples::PadTo(b, start, 4096);
    b += ExecutableLike(8192 + NextRandom(s) % 120000, seed * 977 + program);
    samples::PadTo(b, start, 4096);
    // Messages and format strings, each ended by a NUL.
    const uint32_t strings = 20 + NextRandom(s) % 200;
    for (uint32_t i = 0; i < strings; ++i) {
      if (NextRandom(s) % 3 == 0) {
        b += "usage: %s [-";
        b += samples::Word(s);
        b += "] ";
        b += samples::Word(s);
        b += "\n";
      } else {
        b += samples::Sentence(s);
      }
      b += '\0';
    }
    samples::PadTo(b, start, 16);
    b += RandomBytes(1024 + NextRandom(s) % 6000, seed * 131 + program);
    samples::PadTo(b, start, 16);
    // The symbol table: name offset, info, other, section, value, size.
    const uint32_t symbols = 32 + NextRandom(s) % 400;
    uint32_t name = 1, value = 0x1000 + NextRandom(s) % 0x1000;
    for (uint32_t i = 0; i < symbols; ++i) {
      samples::Put32(b, name);
      b += static_cast<char>(NextRandom(s) % 2 ? 0x12 : 0x11);
      b += '\0';
      b += static_cast<char>(NextRandom(s) % 30);
      b += '\0';
      samples::Put32(b, value);
      samples::Put32(b, 0);
      const uint32_t size = 8 + NextRandom(s) % 600;
      samples::Put32(b, size);
      samples::Put32(b, 0);
      name += 4 + NextRandom(s) % 20;
      value += (size + 15) & ~15u;
    }
    samples::PadTo(b, start, 4096);
  }
  b.resize(n);
  return b;
}

}  // namespace qt
