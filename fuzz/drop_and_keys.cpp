// libFuzzer target: the two texts a board hands over, a drop file (byte 0 picks its name, and so
// its form) and a start-up file's settings keys. A drop file must be read or refused with a
// reason, a node in range and a DOOR32.SYS comm type of 0, 1 or 2; the keys, once written
// back with WithSettingKeys, must read back as written, the only lines that may still be bad
// being those of the keys it keeps as they are (WORK, DUPES, DUPES_ACTION, KEYWORDS: every key
// past the nine quilcfg asks for).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "main/settings/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"DOOR.SYS",  "door32.sys",  "DORINFO3.DEF",
                                       "CHAIN.TXT", "DORINFO.DEF", "OTHER.DAT"};
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  DropFacts f;
  std::string why;
  if (ParseDropFile(kNames[data[0] % 6], bytes, &f, &why)) {
    if (f.node < 0 || f.node > 65535) abort();
    if (f.form == DropForm::Door32 && (f.commType < 0 || f.commType > 2)) abort();
    if (f.form == DropForm::Door32 && f.commType != 0 && f.handle < 0) abort();
  } else if (why.empty()) {
    abort();
  }

  std::vector<StartLine> lines;
  SplitStartLines(bytes, &lines);
  KeySettings s;
  size_t bad = 0;
  ParseSettingKeys(lines, &s, &bad, &why, false);
  KeySettings asked;
  asked.add = data[0] & 1;
  asked.deep = data[0] & 2;
  asked.strip = data[0] & 4;
  asked.randomNames = data[0] & 8;
  asked.deletePercent = data[0] % 101;
  asked.logPercent = (data[0] / 3) % 101;
  asked.stripList = "STRIP.LST";
  asked.log = "Q.LOG";
  SplitStartLines(WithSettingKeys(bytes, asked), &lines);
  KeySettings back;
  size_t badBack = 0;
  if (!ParseSettingKeys(lines, &back, &badBack, &why, false)) {
    if (badBack >= lines.size()) abort();
    // The nine keys WithSettingKeys writes come first in the table; a bad line of one of them
    // after it wrote them would be a line it wrote wrong.
    bool kept = false;
    for (int k = 9; k < kSettingKeyCount; ++k)
      kept = kept || lines[badBack].name == kSettingKeyNames[k];
    if (!kept) abort();
    return 0;
  }
  if (back.add != asked.add || back.deep != asked.deep || back.strip != asked.strip ||
      back.randomNames != asked.randomNames || back.deletePercent != asked.deletePercent ||
      back.logPercent != asked.logPercent || back.stripList != asked.stripList ||
      back.log != asked.log || back.advertList != asked.advertList)
    abort();
  return 0;
}
