#include "main/settings/settings.h"

#include <cstring>

#include "dos/dos.h"

Text PathText(const SettingsPath& field) { return Text::FromRecord(field, kSettingsPathMax); }

void SetPathText(SettingsPath& field, const Text& path) {
  int n = path.size() < kSettingsPathMax ? path.size() : kSettingsPathMax;
  field[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(field + 1, path.s, static_cast<size_t>(n));
}

Text SettingsFileName(const Text& node) { return Text("quillet.") + node; }

void LoadSettings(const Text& node, SettingsRecord& rec) {
  DosFile f;
  // Read-only: the program never writes its settings, so a sysop may write-protect the file.
  uint16_t err = DosOpen(f, SettingsFileName(node), DosMode::ReadOnly);
  if (err != kDosOk) DosRunError(err, "LoadSettings");
  uint8_t buf[kSettingsRecordSize];
  uint32_t have = 0;
  while (have < sizeof buf) {
    uint32_t got = 0;
    err = DosRead(f, buf + have, static_cast<uint32_t>(sizeof buf - have), &got);
    if (err != kDosOk) {
      DosClose(f);
      DosRunError(err, "LoadSettings");
    }
    if (got == 0) break;
    have += got;
  }
  DosClose(f);
  if (have < sizeof buf) DosRunError(kDosReadPastEnd, "LoadSettings");
  std::memcpy(&rec, buf, sizeof buf);
}
