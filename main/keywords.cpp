#include "main/keywords.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/dos.h"

namespace {

constexpr size_t kMaxPhrase = 80;
constexpr size_t kMaxFile = size_t{1} << 20;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsWordByte(uint8_t c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsHostByte(uint8_t c) { return IsWordByte(c) || c == '-' || c == '.'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A whole number with an optional sign, within [lo, hi].
bool Number(std::string_view s, int lo, int hi, int* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 7) return false;
  int v = 0;
  for (char c : s) {
    if (!IsDigit(static_cast<uint8_t>(c))) return false;
    v = v * 10 + (c - '0');
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The words of the phrase at i, as a whole word, case ignored.
bool WordsAt(const uint8_t* b, size_t n, size_t i, const std::string& text) {
  if (i + text.size() > n) return false;
  for (size_t k = 0; k < text.size(); ++k)
    if (Upper(static_cast<char>(b[i + k])) != text[k]) return false;
  const bool startsWord = IsWordByte(static_cast<uint8_t>(text.front()));
  const bool endsWord = IsWordByte(static_cast<uint8_t>(text.back()));
  if (startsWord && i > 0 && IsWordByte(b[i - 1])) return false;
  if (endsWord && i + text.size() < n && IsWordByte(b[i + text.size()])) return false;
  return true;
}

size_t Digits(const uint8_t* b, size_t n, size_t i) {
  size_t k = 0;
  while (i + k < n && IsDigit(b[i + k])) ++k;
  return k;
}

// Three digits, "-" or ".", four digits, with no digit before or after: the local part of a
// North American number (555-1234), and so every longer form of one ((555) 555-1234,
// 555.555.1234, 1-800-555-1234).
bool PhoneAt(const uint8_t* b, size_t n, size_t i) {
  if (i > 0 && IsDigit(b[i - 1])) return false;
  if (Digits(b, n, i) != 3 || i + 3 >= n || (b[i + 3] != '-' && b[i + 3] != '.')) return false;
  return Digits(b, n, i + 4) == 4;
}

// "telnet://" (case ignored), or a host name holding a dot, then ":" and a port of 2 to 5
// digits not followed by another digit (bbs.example.com:2323).
bool TelnetAt(const uint8_t* b, size_t n, size_t i) {
  static const std::string kScheme = "TELNET://";
  if (WordsAt(b, n, i, kScheme)) return true;
  if (b[i] != ':' || i == 0) return false;
  size_t start = i;
  bool dot = false, letter = false;
  while (start > 0 && IsHostByte(b[start - 1])) {
    --start;
    dot = dot || b[start] == '.';
    letter = letter || (IsWordByte(b[start]) && !IsDigit(b[start]));
  }
  if (!dot || (!letter && i - start < 7) || b[start] == '.' || b[i - 1] == '.') return false;
  const size_t port = Digits(b, n, i + 1);
  return port >= 2 && port <= 5;
}

}  // namespace

bool ParseKeywords(std::string_view bytes, KeywordList* list, int* lineNo, std::string* why) {
  *list = KeywordList();
  bool haveThreshold = false;
  int number = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) nl = bytes.size();
    const std::string_view line = Trim(bytes.substr(pos, nl - pos));
    pos = nl + 1;
    *lineNo = ++number;
    if (line.empty() || line[0] == ';') continue;
    size_t blank = line.find_first_of(" \t");
    const std::string_view first = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : Trim(line.substr(blank));
    std::string upper(first);
    for (char& c : upper) c = Upper(c);
    if (upper == "THRESHOLD") {
      if (haveThreshold) {
        *why = "a second THRESHOLD line";
        return false;
      }
      if (!Number(rest, 1, 1000000, &list->threshold)) {
        *why = "THRESHOLD is a whole number from 1 to 1000000";
        return false;
      }
      haveThreshold = true;
      continue;
    }
    KeywordList::Phrase p;
    if (!Number(first, -1000, 1000, &p.weight)) {
      *why = "a line is THRESHOLD n, or a weight (-1000 to 1000) and a phrase";
      return false;
    }
    if (rest.empty()) {
      *why = "a weight without a phrase";
      return false;
    }
    if (rest.size() > kMaxPhrase) {
      *why = "a phrase is at most 80 characters";
      return false;
    }
    if (rest[0] == '#') {
      std::string pattern(rest);
      for (char& c : pattern) c = Upper(c);
      if (pattern == "#PHONE")
        p.kind = KeywordList::Phrase::Phone;
      else if (pattern == "#TELNET")
        p.kind = KeywordList::Phrase::Telnet;
      else {
        *why = "the patterns are #phone and #telnet, not " + std::string(rest);
        return false;
      }
    } else {
      p.text = std::string(rest);
      for (char& c : p.text) c = Upper(c);
    }
    list->phrases.push_back(std::move(p));
  }
  *lineNo = 0;
  if (!haveThreshold) {
    *why = "no THRESHOLD line";
    return false;
  }
  return true;
}

bool LoadKeywords(const std::string& hostPath, KeywordList* list, std::string* why) {
  std::string bytes;
  const DosSmallFile got = DosReadSmallHostFile(hostPath, kMaxFile, &bytes, why);
  if (got == DosSmallFile::TooLarge) *why = "larger than 1 MiB: not a keyword file";
  if (got != DosSmallFile::Read) return false;
  int line = 0;
  if (!ParseKeywords(bytes, list, &line, why)) {
    if (line > 0) *why = "line " + std::to_string(line) + ": " + *why;
    return false;
  }
  return true;
}

int KeywordScore(const KeywordList& list, const uint8_t* b, size_t n) {
  int score = 0;
  for (const KeywordList::Phrase& p : list.phrases) {
    bool found = false;
    for (size_t i = 0; i < n && !found; ++i) {
      switch (p.kind) {
        case KeywordList::Phrase::Words: found = WordsAt(b, n, i, p.text); break;
        case KeywordList::Phrase::Phone: found = PhoneAt(b, n, i); break;
        case KeywordList::Phrase::Telnet: found = TelnetAt(b, n, i); break;
      }
    }
    if (found) score += p.weight;
  }
  return score;
}

bool IsTextForWords(const uint8_t* bytes, size_t n) { return std::memchr(bytes, 0, n) == nullptr; }
