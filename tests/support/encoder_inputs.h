// Fixed inputs on which the two encoders' output is pinned byte for byte (the golden tables of
// the deflate and lh5 tests): text, executable-like code and data, runs, random bytes, built
// from seeds by xorshift32 alone, so that every machine and every standard library gives the
// same bytes. Changing any generator here changes every golden value: do not, unless the tables
// are taken anew on purpose. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/zipdata.h"

namespace qt {

// Incompressible bytes.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::string b(n, '\0');
  uint32_t s = seed * 2654435761u | 1;
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(NextRandom(s) >> 11);
  return b;
}

// Something like an x86 program file: code made of a small vocabulary of instruction patterns
// with small immediates and call offsets, runs of NOP and zero padding to 16-byte boundaries,
// tables of 32-bit addresses that share their high bytes, and a string table of identifiers.
inline std::string ExecutableLike(size_t n, uint32_t seed) {
  static const std::vector<std::string> ops = {
      std::string("\x55\x48\x89\xE5", 4),          // push rbp; mov rbp, rsp
      std::string("\x48\x83\xEC", 3),              // sub rsp, imm8 (one byte follows)
      std::string("\x48\x8B\x45", 3),              // mov rax, [rbp+d8]
      std::string("\x48\x89\x45", 3),              // mov [rbp+d8], rax
      std::string("\x8B\x55", 2),                  // mov edx, [rbp+d8]
      std::string("\xE8", 1),                      // call rel32 (four bytes follow)
      std::string("\xC9\xC3", 2),                  // leave; ret
      std::string("\x31\xC0", 2),                  // xor eax, eax
      std::string("\x0F\x1F\x44\x00\x00", 5),      // nop dword
      std::string("\x48\x8D\x3D", 3),              // lea rdi, [rip+d32] (four bytes follow)
      std::string("\x85\xC0\x74", 3),              // test eax, eax; je rel8
      std::string("\x89\xC7", 2),                  // mov edi, eax
  };
  static const char* names[] = {"open", "read", "write", "close", "malloc", "free", "memcpy", "strlen",
                                "printf", "_start", "main", "exit", "board_", "upload_", "node_"};
  std::string b;
  uint32_t s = seed | 1;
  while (b.size() < n) {
    const uint32_t kind = NextRandom(s) % 16;
    if (kind < 11) {
      // A function body: 8 to 40 instructions, then padding to 16 bytes.
      const uint32_t count = 8 + NextRandom(s) % 33;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t op = NextRandom(s) % static_cast<uint32_t>(ops.size());
        b += ops[op];
        const uint32_t r = NextRandom(s);
        if (op == 1 || op == 2 || op == 3 || op == 4 || op == 10) b += static_cast<char>((r % 12) * 8);
        if (op == 5 || op == 9) {
          const uint32_t rel = (r % 4096) - 2048;
          for (int k = 0; k < 4; ++k) b += static_cast<char>(rel >> (8 * k));
        }
      }
      const char pad = kind < 6 ? '\x90' : '\0';
      while (b.size() % 16 != 0) b += pad;
    } else if (kind < 14) {
      // An address table: 16 to 64 entries of 0x0040xxxx.
      const uint32_t count = 16 + NextRandom(s) % 49;
      uint32_t addr = 0x00401000 + (NextRandom(s) % 0x4000) * 4;
      for (uint32_t i = 0; i < count; ++i) {
        addr += 4 * (1 + NextRandom(s) % 64);
        for (int k = 0; k < 4; ++k) b += static_cast<char>(addr >> (8 * k));
      }
    } else {
      // A string table: names with numbers, NUL-terminated.
      const uint32_t count = 4 + NextRandom(s) % 20;
      for (uint32_t i = 0; i < count; ++i) {
        b += names[NextRandom(s) % 15];
        b += names[NextRandom(s) % 15];
        b += std::to_string(NextRandom(s) % 100);
        b += '\0';
      }
    }
  }
  b.resize(n);
  return b;
}

// Runs of one byte, 1 to 600 long (a few up to the 258 and 256 match limits and beyond), with
// short stretches of random bytes between them.
inline std::string RunsData(size_t n, uint32_t seed) {
  std::string b;
  uint32_t s = seed | 1;
  while (b.size() < n) {
    const uint32_t r = NextRandom(s);
    const size_t len = (r & 3) == 0 ? 250 + (r >> 8) % 12 : 1 + (r >> 8) % 600;
    b.append(len, static_cast<char>(NextRandom(s) % 8 == 0 ? NextRandom(s) : 'a' + (r >> 20) % 4));
    const uint32_t noise = NextRandom(s) % 6;
    for (uint32_t k = 0; k < noise; ++k) b += static_cast<char>(NextRandom(s));
  }
  b.resize(n);
  return b;
}

// One fixed input of an encoder's golden table: a name that says what and how long, and how it
// is made.
struct EncoderInput {
  std::string name;
  std::string data;
};

// The inputs both golden tables are taken over: the edge sizes (empty, one byte, three equal
// bytes), each kind of data at a few sizes, and sizes around the boundaries of both encoders:
// deflate's window halves (16384) and window (32768) and its symbol buffer (16383 literals of
// random data fill a block), lh5's dictionary (8192), its buffer slide (16384) and the bytes of
// literals that fill its 12288-byte block buffer (10900 random bytes and more).
inline std::vector<EncoderInput> EncoderInputs() {
  std::vector<EncoderInput> v = {
      {"empty", ""},
      {"one byte", "x"},
      {"three equal bytes", "aaa"},
      {"text 1000", TextData(1000, 11)},
      {"executable 1000", ExecutableLike(1000, 12)},
      {"run 100000", std::string(100000, 'A')},
      {"runs 70000", RunsData(70000, 13)},
      {"random 20000", RandomBytes(20000, 14)},
      {"random 40000", RandomBytes(40000, 15)},
      {"text 100000", TextData(100000, 16)},
      {"executable 70000", ExecutableLike(70000, 17)},
      {"executable 200000", ExecutableLike(200000, 18)},
  };
  for (size_t n : {8191u, 8192u, 8193u, 16383u, 16384u, 16385u, 32767u, 32768u, 32769u, 65537u})
    v.push_back({"text " + std::to_string(n), TextData(n, static_cast<uint32_t>(n))});
  for (size_t n : {10900u, 10930u, 16382u, 16383u, 16384u})
    v.push_back({"random " + std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n))});
  // Kinds in turns inside one input: block ends where the statistics change.
  std::string mixed;
  for (uint32_t i = 0; i < 9; ++i)
    mixed += i % 3 == 0 ? TextData(7000, i) : i % 3 == 1 ? ExecutableLike(6000, i) : RandomBytes(3000, i);
  v.push_back({"mixed " + std::to_string(mixed.size()), mixed});
  return v;
}

// A golden table's row for an input, by the input's name (rows hold it as `input`); none when
// the table lacks it.
template <typename Row, size_t N>
const Row* GoldenRowOf(const Row (&rows)[N], const std::string& name) {
  for (const Row& r : rows)
    if (name == r.input) return &r;
  return nullptr;
}

// A pinned CRC as the tables write it: 0x and eight hexadecimal digits.
inline std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace qt
