// The system's text type: a length-prefixed byte string of at most 255 bytes in the DOS
// character set (CP437). Every text the programs handle is one of these, and the cut at 255
// bytes is built in: appending past the end drops what does not fit, as it did on DOS.
// Bytes are bytes: nothing here knows about encodings, and comparisons are unsigned.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct Text {
  static constexpr int kMax = 255;

  uint8_t len = 0;
  char s[kMax];

  Text() = default;
  Text(const char* c) { assign(std::string_view(c ? c : "")); }
  Text(std::string_view v) { assign(v); }
  Text(const std::string& v) { assign(std::string_view(v)); }

  // A text of the first n bytes of v (n cut to 255).
  static Text Cut(std::string_view v, size_t n) {
    return Text(v.substr(0, n < v.size() ? n : v.size()));
  }
  // A text of n copies of c.
  static Text Repeat(char c, size_t n) {
    Text t;
    t.len = static_cast<uint8_t>(n > kMax ? kMax : n);
    std::memset(t.s, c, t.len);
    return t;
  }
  // Length byte first, then the characters, as stored in records on disk.
  static Text FromRecord(const uint8_t* rec, size_t maxChars = kMax) {
    size_t n = rec[0];
    if (n > maxChars) n = maxChars;
    return Text(std::string_view(reinterpret_cast<const char*>(rec + 1), n));
  }

  void assign(std::string_view v) {
    len = static_cast<uint8_t>(v.size() > kMax ? kMax : v.size());
    if (len) std::memcpy(s, v.data(), len);
  }

  int size() const { return len; }
  bool empty() const { return len == 0; }
  // 0-based access; the caller keeps i below size().
  char operator[](int i) const { return s[i]; }
  char& operator[](int i) { return s[i]; }
  uint8_t byte(int i) const { return static_cast<uint8_t>(s[i]); }
  char back() const { return s[len - 1]; }

  std::string_view view() const { return std::string_view(s, len); }
  std::string str() const { return std::string(s, len); }

  // The first n bytes (the whole text when it is shorter).
  Text first(int n) const { return Text(view().substr(0, n < 0 ? 0 : static_cast<size_t>(n))); }
  // n bytes from 0-based position pos, clipped to the text.
  Text sub(int pos, int n) const {
    if (pos < 0) pos = 0;
    if (pos >= len || n <= 0) return Text();
    return Text(view().substr(static_cast<size_t>(pos), static_cast<size_t>(n)));
  }
  // Cuts the text in place to at most n bytes.
  void cut(int n) {
    if (n < 0) n = 0;
    if (n < len) len = static_cast<uint8_t>(n);
  }

  Text& operator+=(std::string_view v) {
    size_t room = kMax - len;
    size_t n = v.size() < room ? v.size() : room;
    if (n) std::memcpy(s + len, v.data(), n);
    len = static_cast<uint8_t>(len + n);
    return *this;
  }
  Text& operator+=(const Text& t) { return *this += t.view(); }
  Text& operator+=(const char* c) { return *this += std::string_view(c); }
  Text& operator+=(const std::string& v) { return *this += std::string_view(v); }
  Text& operator+=(char c) { return *this += std::string_view(&c, 1); }

  // 0-based index of the first occurrence of b, or -1.
  int find(char c, int from = 0) const {
    for (int i = from < 0 ? 0 : from; i < len; ++i)
      if (s[i] == c) return i;
    return -1;
  }
  int rfind(char c) const {
    for (int i = len - 1; i >= 0; --i)
      if (s[i] == c) return i;
    return -1;
  }
  bool contains(std::string_view needle) const {
    return view().find(needle) != std::string_view::npos;
  }

  friend bool operator==(const Text& a, const Text& b) {
    return a.len == b.len && std::memcmp(a.s, b.s, a.len) == 0;
  }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  // Byte-string order: unsigned bytes, a prefix sorts first.
  friend int Compare(const Text& a, const Text& b) {
    int n = a.len < b.len ? a.len : b.len;
    int c = n ? std::memcmp(a.s, b.s, static_cast<size_t>(n)) : 0;
    if (c) return c < 0 ? -1 : 1;
    return a.len == b.len ? 0 : (a.len < b.len ? -1 : 1);
  }
  friend bool operator<(const Text& a, const Text& b) { return Compare(a, b) < 0; }
};

inline Text operator+(Text a, const Text& b) { return a += b; }
inline Text operator+(Text a, std::string_view b) { return a += b; }
inline Text operator+(Text a, const char* b) { return a += b; }
inline Text operator+(Text a, const std::string& b) { return a += b; }
inline Text operator+(Text a, char b) { return a += b; }

// Decimal text of a signed number, without leading zeros or spaces.
inline Text NumText(long long v) { return Text(std::to_string(v)); }
