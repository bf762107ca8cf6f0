#include "door/dropfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/dos.h"

namespace {

// A drop file is a few dozen short lines.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxLine = 255;
// Node numbers beyond this are no board's.
constexpr long kMaxNode = 65535;

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The lines without their ends (CR LF or LF), up to a 0x1A.
std::vector<std::string> Lines(std::string_view bytes) {
  const size_t eof = bytes.find('\x1A');
  if (eof != std::string_view::npos) bytes = bytes.substr(0, eof);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view l = bytes.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    pos = nl + 1;
  }
  return lines;
}

// The form a file's name gives; false for a name of no form.
bool FormOfName(std::string_view fileName, DropForm* form, int* nameNode) {
  const size_t slash = fileName.find_last_of("/\\");
  const std::string n =
      Upper(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
  *nameNode = 0;
  if (n == "DOOR.SYS")
    *form = DropForm::DoorSys52;
  else if (n == "DOOR32.SYS")
    *form = DropForm::Door32;
  else if (n == "CHAIN.TXT")
    *form = DropForm::ChainTxt;
  else if (n.size() >= 11 && n.compare(0, 7, "DORINFO") == 0 &&
           n.compare(n.size() - 4, 4, ".DEF") == 0) {
    const std::string mid = n.substr(7, n.size() - 11);
    const bool letter = mid.size() == 1 && mid[0] >= 'A' && mid[0] <= 'Z';
    if (!mid.empty() && !letter && !AllDigits(mid)) return false;
    if (AllDigits(mid)) *nameNode = std::stoi(mid);
    *form = DropForm::DorInfo;
  } else {
    return false;
  }
  return true;
}

struct Reader {
  const std::vector<std::string>& lines;
  std::string* why;
  // Line n (1-based), trimmed.
  std::string At(size_t n) const {
    return n <= lines.size() ? Trimmed(lines[n - 1]) : std::string();
  }
  bool Bad(size_t n, const std::string& what) const {
    *why = "line " + std::to_string(n) + " (\"" + At(n) + "\") is not " + what;
    return false;
  }
  // A number where the form has one; an empty line is a fact not given.
  bool Number(size_t n, const char* what, std::string* out) const {
    const std::string v = At(n);
    if (v.empty()) return true;
    if (!AllDigits(v)) return Bad(n, what);
    *out = std::to_string(std::stol(v));
    return true;
  }
  bool Node(size_t n, int* node) const {
    std::string v;
    if (!Number(n, "a node number", &v)) return false;
    if (v.empty()) return true;
    const long x = std::stol(v);
    if (x < 1 || x > kMaxNode) return Bad(n, "a node number (1 to 65535)");
    *node = static_cast<int>(x);
    return true;
  }
  std::string NameOr(size_t alias, size_t name) const {
    const std::string a = alias ? At(alias) : std::string();
    return a.empty() ? At(name) : a;
  }
};

}  // namespace

const char* DropFormName(DropForm form) {
  switch (form) {
    case DropForm::DoorSys31: return "DOOR.SYS (31 lines)";
    case DropForm::DoorSys52: return "DOOR.SYS (52 lines)";
    case DropForm::Door32: return "DOOR32.SYS";
    case DropForm::DorInfo: return "DORINFO<n>.DEF";
    case DropForm::ChainTxt: return "CHAIN.TXT";
  }
  return "";
}

bool ParseDropFile(std::string_view fileName, std::string_view bytes, DropFacts* facts,
                   std::string* why) {
  DropFacts f;
  int nameNode = 0;
  if (!FormOfName(fileName, &f.form, &nameNode)) {
    *why =
        "not a drop file Quillet reads (DOOR.SYS, DOOR32.SYS, DORINFO<n>.DEF, CHAIN.TXT: the name "
        "tells the form)";
    return false;
  }
  const std::vector<std::string> lines = Lines(bytes);
  size_t need = 0;
  switch (f.form) {
    case DropForm::DoorSys31:
    case DropForm::DoorSys52:
      need = 31;
      if (lines.size() >= 52)
        f.form = DropForm::DoorSys52;
      else
        f.form = DropForm::DoorSys31;
      break;
    case DropForm::Door32: need = 11; break;
    case DropForm::DorInfo: need = 12; break;
    case DropForm::ChainTxt: need = 31; break;
  }
  if (lines.size() < need) {
    *why = "cut short: " + std::to_string(lines.size()) + " lines, where " + DropFormName(f.form) +
           " has " + std::to_string(need) + (f.form == DropForm::DorInfo ? " or 13" : "");
    return false;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.size() > kMaxLine) {
      *why = "line " + std::to_string(i + 1) + " is longer than 255 characters";
      return false;
    }
    for (char c : l)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        *why = "line " + std::to_string(i + 1) + " holds a control byte: not a text line";
        return false;
      }
  }
  const Reader r{lines, why};
  switch (f.form) {
    case DropForm::DoorSys31:
    case DropForm::DoorSys52:
      if (!r.Number(2, "a speed", &f.baud) || !r.Node(4, &f.node)) return false;
      f.name = f.form == DropForm::DoorSys52 ? r.NameOr(36, 10) : r.At(10);
      f.location = r.At(11);
      f.conference = r.At(24);
      break;
    case DropForm::Door32: {
      const std::string type = r.At(1);
      if (type != "0" && type != "1" && type != "2")
        return r.Bad(1, "a comm type (0 local, 1 serial, 2 telnet)");
      f.commType = type[0] - '0';
      std::string handle;
      if (!r.Number(2, "a descriptor number", &handle)) return false;
      if (f.commType != 0 && handle.empty()) return r.Bad(2, "a descriptor number");
      f.handle = handle.empty() ? -1 : std::stoi(handle);
      if (!r.Number(3, "a speed", &f.baud) || !r.Node(11, &f.node)) return false;
      f.name = r.NameOr(7, 6);
      break;
    }
    case DropForm::DorInfo: {
      const std::string speed = r.At(5);
      size_t digits = 0;
      while (digits < speed.size() && speed[digits] >= '0' && speed[digits] <= '9') ++digits;
      if (digits == 0 || digits > 9) return r.Bad(5, "a speed (\"2400 BAUD,N,8,1\")");
      f.baud = std::to_string(std::stol(speed.substr(0, digits)));
      const std::string first = r.At(7), last = r.At(8);
      f.name = last.empty() ? first : first.empty() ? last : first + " " + last;
      f.location = r.At(9);
      f.node = nameNode >= 1 && nameNode <= kMaxNode ? nameNode : 0;
      break;
    }
    case DropForm::ChainTxt: {
      std::string user;
      if (!r.Number(1, "a user number", &user)) return false;
      const std::string speed = Upper(r.At(21));
      if (speed == "KB")
        f.baud = "0";
      else if (!r.Number(21, "a speed (\"KB\" for a local log-on)", &f.baud))
        return false;
      f.name = r.NameOr(2, 3);
      break;
    }
  }
  *facts = f;
  return true;
}

bool ReadDropFile(const std::string& hostPath, DropFacts* facts, std::string* why) {
  std::string bytes;
  const DosSmallFile got = DosReadSmallHostFile(hostPath, kMaxFileBytes, &bytes, why);
  if (got == DosSmallFile::TooLarge) *why = "larger than 64 KiB: not a drop file";
  if (got != DosSmallFile::Read) return false;
  return ParseDropFile(hostPath, bytes, facts, why);
}
