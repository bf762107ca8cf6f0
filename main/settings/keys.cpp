#include "main/settings/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"

const char* const kSettingKeyNames[kSettingKeyCount] = {
    "STRIP", "DEEP",           "ADD",         "RANDOM_NAMES", "STRIP_LIST", "ADVERT_LIST",
    "LOG",   "DELETE_PERCENT", "LOG_PERCENT", "WORK",
    "DUPES", "DUPES_ACTION",   "KEYWORDS"};

namespace {

// A start-up file is a few lines; anything larger is not one.
constexpr size_t kMaxFileBytes = 64 * 1024;
// What a DOS text, and so every path the passes take, holds.
constexpr size_t kMaxValue = 255;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

bool YesNo(std::string_view v, bool* b) {
  const std::string u = Upper(v);
  if (u == "YES" || u == "Y") {
    *b = true;
    return true;
  }
  if (u == "NO" || u == "N") {
    *b = false;
    return true;
  }
  return false;
}

bool Percent(std::string_view v, int* n) {
  if (v.empty() || v.size() > 3) return false;
  int x = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
  }
  if (x > 100) return false;
  *n = x;
  return true;
}

bool* Flag(KeySettings& s, int key) {
  switch (key) {
    case kKeyStrip: return &s.strip;
    case kKeyDeep: return &s.deep;
    case kKeyAdd: return &s.add;
    case kKeyRandomNames: return &s.randomNames;
    default: return nullptr;
  }
}

std::string* PathOf(KeySettings& s, int key) {
  switch (key) {
    case kKeyStripList: return &s.stripList;
    case kKeyAdvertList: return &s.advertList;
    case kKeyLog: return &s.log;
    case kKeyWork: return &s.work;
    case kKeyDupes: return &s.dupes;
    case kKeyKeywords: return &s.keywords;
    default: return nullptr;
  }
}

}  // namespace

int SettingKeyIndex(std::string_view name) {
  for (int i = 0; i < kSettingKeyCount; ++i)
    if (name == kSettingKeyNames[i]) return i;
  return -1;
}

bool IsSettingKey(const std::string& name) { return SettingKeyIndex(name) >= 0; }

bool SetSettingKey(KeySettings& s, int key, std::string_view value, std::string* reason) {
  const std::string name = kSettingKeyNames[key];
  const KeySettings defaults;
  if (value.find('\0') != std::string_view::npos) {
    *reason = name + ": the value holds a NUL byte";
    return false;
  }
  if (bool* b = Flag(s, key)) {
    if (value.empty()) {
      *b = *Flag(const_cast<KeySettings&>(defaults), key);
      return true;
    }
    if (!YesNo(value, b)) {
      *reason = name + " is yes or no, not \"" + std::string(value) + "\"";
      return false;
    }
    return true;
  }
  if (std::string* p = PathOf(s, key)) {
    if (value.size() > kMaxValue) {
      *reason = name + ": the path is longer than 255 characters";
      return false;
    }
    *p = std::string(value);
    return true;
  }
  if (key == kKeyDupesAction) {
    const std::string u = Upper(value);
    if (u.empty() || u == "REFUSE" || u == "LOG") {
      s.dupesRefuse = u != "LOG";
      return true;
    }
    *reason = name + " is refuse or log, not \"" + std::string(value) + "\"";
    return false;
  }
  int* n = key == kKeyDeletePercent ? &s.deletePercent : &s.logPercent;
  if (value.empty()) {
    *n = key == kKeyDeletePercent ? kDefaultDeletePercent : kDefaultLogPercent;
    return true;
  }
  if (!Percent(value, n)) {
    *reason = name + " is a whole number from 0 to 100, not \"" + std::string(value) + "\"";
    return false;
  }
  return true;
}

void SplitStartLines(std::string bytes, std::vector<StartLine>* lines) {
  lines->clear();
  const size_t end = bytes.find('\x1A');
  if (end != std::string::npos) bytes.resize(end);
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  int number = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    std::string_view raw(bytes.data() + pos, nl - pos);
    pos = nl + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    StartLine l;
    l.number = number;
    l.text = std::string(line);
    const size_t eq = line.find('=');
    l.hasEquals = eq != std::string_view::npos;
    if (l.hasEquals) {
      l.name = Upper(Trimmed(line.substr(0, eq)));
      l.value = std::string(Trimmed(line.substr(eq + 1)));
    }
    lines->push_back(std::move(l));
  }
}

bool ReadStartLines(const std::string& path, std::vector<StartLine>* lines, std::string* why,
                    bool* missing) {
  std::string bytes;
  const DosSmallFile got = DosReadSmallHostFile(path, kMaxFileBytes, &bytes, why, missing);
  if (got == DosSmallFile::TooLarge) *why = "larger than 64 KiB: not a start-up file";
  if (got != DosSmallFile::Read) return false;
  SplitStartLines(std::move(bytes), lines);
  return true;
}

bool ParseSettingKeys(const std::vector<StartLine>& lines, KeySettings* s, size_t* bad,
                      std::string* reason, bool together) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const StartLine& l = lines[i];
    const int key = l.hasEquals ? SettingKeyIndex(l.name) : -1;
    if (key < 0) continue;
    if (!SetSettingKey(*s, key, l.value, reason)) {
      *bad = i;
      return false;
    }
    s->line[key] = l.number;
  }
  if (together && s->add && s->advertList.empty()) {
    *reason = "ADD=yes needs ADVERT_LIST, the advertisement list";
    *bad = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].number == s->line[kKeyAdd]) *bad = i;
    return false;
  }
  return true;
}

namespace {

std::string KeyLine(const KeySettings& s, int key) {
  const std::string name = kSettingKeyNames[key];
  KeySettings& m = const_cast<KeySettings&>(s);
  if (bool* b = Flag(m, key)) return name + "=" + (*b ? "yes" : "no");
  if (key == kKeyDupesAction) return name + "=" + (s.dupesRefuse ? "refuse" : "log");
  if (std::string* p = PathOf(m, key)) return name + "=" + *p;
  return name + "=" + std::to_string(key == kKeyDeletePercent ? s.deletePercent : s.logPercent);
}

// The nine keys quilcfg asks for, in the order of its questions; WORK is not one of them.
constexpr int kAsked[] = {kKeyAdd,  kKeyRandomNames,   kKeyAdvertList, kKeyStrip, kKeyStripList,
                          kKeyDeep, kKeyDeletePercent, kKeyLogPercent, kKeyLog};

}  // namespace

std::string SettingKeyLines(const KeySettings& s, const char* end) {
  std::string out;
  for (int key : kAsked) out += KeyLine(s, key) + end;
  return out;
}

std::string WithSettingKeys(const std::string& bytes, const KeySettings& s) {
  std::string text = bytes, tail;
  const size_t eof = text.find('\x1A');
  if (eof != std::string::npos) {
    tail = text.substr(eof);
    text.resize(eof);
  }
  const size_t firstNl = text.find('\n');
  const char* end =
      firstNl != std::string::npos && firstNl > 0 && text[firstNl - 1] == '\r' ? "\r\n" : "\n";
  bool written[kSettingKeyCount] = {};
  std::string out;
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    out = text.substr(0, 3);
    pos = 3;
  }
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    const bool last = nl == std::string::npos;
    if (last) nl = text.size();
    const std::string raw = text.substr(pos, nl - pos + (last ? 0 : 1));
    pos = nl + 1;
    std::vector<StartLine> one;
    SplitStartLines(raw, &one);
    int key = one.size() == 1 && one[0].hasEquals ? SettingKeyIndex(one[0].name) : -1;
    // WORK and the keys quilcfg does not ask stay as they stand.
    if (key < 0 || key == kKeyWork || key >= kKeyDupes) {
      out += raw;
      if (last && !raw.empty()) out += end;
      continue;
    }
    if (!written[key]) out += KeyLine(s, key) + end;
    written[key] = true;
  }
  for (int key : kAsked)
    if (!written[key]) out += KeyLine(s, key) + end;
  return out + tail;
}

// --- The test of an upload: TEST, ENCRYPTED, QUARANTINE -------------------------------------

int CheckSettingValue(const std::string& name, std::string_view value, std::string* reason) {
  bool b = false;
  if (name == kTestSetting) {
    if (value.empty() || YesNo(value, &b)) return 1;
    *reason = "TEST is yes or no, not \"" + std::string(value) + "\"";
    return 0;
  }
  if (name == kEncryptedSetting) {
    const std::string u = Upper(value);
    if (u.empty() || u == "PASS" || u == "REFUSE") return 1;
    *reason = "ENCRYPTED is pass or refuse, not \"" + std::string(value) + "\"";
    return 0;
  }
  if (name == kDizUpdateSetting) {
    if (value.empty() || YesNo(value, &b)) return 1;
    *reason = "DIZ_UPDATE is yes or no, not \"" + std::string(value) + "\"";
    return 0;
  }
  if (name == kDizTagSetting) {
    bool plain = value.size() <= kDizColumns;
    for (char c : value) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    if (plain) return 1;
    *reason = "DIZ_TAG is one line of at most 45 characters, no control bytes";
    return 0;
  }
  if (name == kNestedSetting) {
    const std::string v(Trimmed(value));
    if (v.empty() || (v.size() == 1 && v[0] >= '0' && v[0] <= '0' + kMostNestedLevels)) return 1;
    *reason = "NESTED is a number of levels, 0 to " + std::to_string(kMostNestedLevels) +
              ", not \"" + std::string(value) + "\"";
    return 0;
  }
  if (name == kQuarantineSetting) {
    if (value.size() <= kMaxValue && value.find('\0') == std::string_view::npos) return 1;
    *reason = "QUARANTINE: the path is longer than 255 characters";
    return 0;
  }
  return -1;
}

bool ReadCheckSettings(bool testByDefault, CheckSettings* s, std::string* reason) {
  auto get = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(Trimmed(v ? v : ""));
  };
  const std::string test = get(kTestSetting), encrypted = get(kEncryptedSetting);
  const std::string quarantine = get(kQuarantineSetting);
  const std::string tag = get(kDizTagSetting), update = get(kDizUpdateSetting);
  const std::string nested = get(kNestedSetting);
  if (CheckSettingValue(kNestedSetting, nested, reason) != 1 ||
      CheckSettingValue(kDizTagSetting, tag, reason) != 1 ||
      CheckSettingValue(kDizUpdateSetting, update, reason) != 1 ||
      CheckSettingValue(kTestSetting, test, reason) != 1 ||
      CheckSettingValue(kEncryptedSetting, encrypted, reason) != 1 ||
      CheckSettingValue(kQuarantineSetting, quarantine, reason) != 1)
    return false;
  s->test = testByDefault;
  if (!test.empty()) YesNo(test, &s->test);
  s->refuseEncrypted = Upper(encrypted) == "REFUSE";
  s->quarantine = quarantine;
  s->dizTag = tag;
  s->dizUpdate = false;
  if (!update.empty()) YesNo(update, &s->dizUpdate);
  s->nested = nested.empty() ? (testByDefault ? 1 : 0) : nested[0] - '0';
  return true;
}
