#include "main/adpattern.h"

#include <algorithm>

#include "dos/dos.h"
#include "main/textutil.h"

namespace {

constexpr const char kMacroNames[9][5] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT",
                                          "CONF", "UPFL", "DATE", "TIME"};
constexpr size_t kLineMax = Text::kMax;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ReadMacroWidth(char a, char b, int* width) {
  if (a == '$') {
    const int h = HexValue(b);
    if (h < 0) return false;
    *width = h;
    return true;
  }
  if (!IsDigit(b)) return false;
  if (IsDigit(a)) {
    *width = (a - '0') * 10 + (b - '0');
    return true;
  }
  if (a == ' ' || a == '+') {
    *width = b - '0';
    return true;
  }
  if (a == '-') {
    *width = -(b - '0');
    return true;
  }
  return false;
}

namespace {

bool IsMacroName(const char* p) {
  for (const char* n : kMacroNames)
    if (std::equal(n, n + 4, p)) return true;
  return false;
}

// Whether line (no line end) is what the pieces give, cut to 255 characters. memo holds, for
// each piece and offset, whether that state was tried and failed (a line of 30 fields has two
// ways for each).
bool LineMatches(const std::vector<AdvertPattern::Piece>& pieces, std::string_view line) {
  const size_t n = line.size();
  if (n > kLineMax) return false;
  const bool cut = n == kLineMax;
  std::vector<uint8_t> failed((pieces.size() + 1) * (n + 1), 0);
  // Depth-first over (piece, offset) with an explicit stack.
  struct State {
    size_t piece, pos;
  };
  std::vector<State> stack{{0, 0}};
  auto literalAt = [&](const std::string& lit, size_t pos, bool* ends) {
    const size_t k = std::min(lit.size(), n - pos);
    *ends = k < lit.size();
    if (line.compare(pos, k, lit.substr(0, k)) != 0) return false;
    return !*ends || cut;  // running past the line's end only where the line was cut
  };
  while (!stack.empty()) {
    const State s = stack.back();
    stack.pop_back();
    uint8_t& mark = failed[s.piece * (n + 1) + s.pos];
    if (mark) continue;
    mark = 1;
    if (s.piece == pieces.size()) {
      if (s.pos == n) return true;
      continue;
    }
    if (cut && s.pos == n) return true;  // the rest of the line was cut off
    const AdvertPattern::Piece& p = pieces[s.piece];
    bool ends = false;
    if (literalAt(p.literal, s.pos, &ends)) {
      if (ends) return true;
      stack.push_back({s.piece + 1, s.pos + p.literal.size()});
    }
    if (p.field) {
      const size_t w = static_cast<size_t>(p.width);
      if (s.pos + w <= n)
        stack.push_back({s.piece + 1, s.pos + w});
      else if (cut)
        return true;
    }
  }
  return false;
}

void Measure(AdvertPattern* p) {
  p->shortest = p->longest = 0;
  for (const auto& line : p->lines) {
    size_t lo = 0, hi = 0;
    for (const auto& piece : line) {
      const size_t lit = piece.literal.size();
      const size_t w = static_cast<size_t>(piece.width);
      lo += piece.field ? std::min(lit, w) : lit;
      hi += piece.field ? std::max(lit, w) : lit;
    }
    p->shortest += std::min(lo, kLineMax) + 2;
    p->longest += std::min(hi, kLineMax) + 2;
  }
}

}  // namespace

std::vector<AdvertPattern::Piece> LinePattern(const Text& source) {
  std::string line(source.view());
  std::vector<AdvertPattern::Piece> pieces;
  auto literal = [&](std::string_view bytes) {
    if (pieces.empty() || pieces.back().field) pieces.push_back({});
    pieces.back().literal += bytes;
  };
  size_t i = 0;
  while (i < line.size()) {
    int width = 0;
    if (line[i] != '@' || i + 8 > line.size() ||
        !ReadMacroWidth(line[i + 1], line[i + 2], &width)) {
      literal(std::string_view(line).substr(i, 1));
      ++i;
      continue;
    }
    // The seven characters after a "@" with a width are capitals in the copy, macro or not.
    for (size_t k = i + 1; k <= i + 7; ++k) line[k] = Upper(line[k]);
    if (!IsMacroName(&line[i + 4])) {
      literal("@");
      ++i;
      continue;
    }
    pieces.push_back({line.substr(i, 8), true, width > 0 ? width : 0});
    i += 8;
  }
  return pieces;
}

bool LoadAdvertPattern(const Text& templatePath, AdvertPattern* pattern) {
  TextFile in;
  if (TextOpen(in, templatePath) != kDosOk) return false;
  pattern->lines.clear();
  Text line;
  while (TextReadLine(in, line)) pattern->lines.push_back(LinePattern(line));
  const bool ok = in.error == kDosOk;
  TextClose(in);
  Measure(pattern);
  return ok;
}

AdvertPattern LiteralPattern(std::string_view bytes) {
  AdvertPattern p;
  p.exact = true;
  p.bytes = std::string(bytes);
  p.shortest = p.longest = bytes.size();
  return p;
}

bool MatchesAdvertPattern(const AdvertPattern& pattern, std::string_view bytes) {
  if (bytes.size() < pattern.shortest || bytes.size() > pattern.longest) return false;
  if (pattern.exact) return bytes == pattern.bytes;
  size_t start = 0;
  for (const auto& line : pattern.lines) {
    const size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) return false;
    if (!LineMatches(line, bytes.substr(start, end - start))) return false;
    start = end + 2;
  }
  return start == bytes.size();
}

size_t AdvertAtTextEnd(const AdvertPattern& pattern, std::string_view text) {
  if (pattern.exact) {
    // The very bytes, at the start or after a line end; an empty copy is never found.
    const size_t n = pattern.bytes.size();
    if (n == 0 || text.size() < n || text.substr(text.size() - n) != pattern.bytes)
      return std::string_view::npos;
    const size_t at = text.size() - n;
    return at == 0 || text[at - 1] == '\n' ? at : std::string_view::npos;
  }
  if (pattern.lines.empty() || text.size() < pattern.shortest) return std::string_view::npos;
  // The copy ends in LF, and its lines hold no LF: it starts after the LF that stands one
  // line more before the end than the template has lines, or at the text's start.
  if (text.back() != '\n') return std::string_view::npos;
  size_t pos = text.size() - 1;
  size_t start = 0;
  for (size_t k = 0; k < pattern.lines.size(); ++k) {
    const size_t lf = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    if (k + 1 == pattern.lines.size()) {
      start = lf == std::string_view::npos ? 0 : lf + 1;
      break;
    }
    if (lf == std::string_view::npos) return std::string_view::npos;
    pos = lf;
  }
  if (text.size() - start > pattern.longest) return std::string_view::npos;
  return MatchesAdvertPattern(pattern, text.substr(start)) ? start : std::string_view::npos;
}
