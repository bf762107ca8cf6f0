#include "main/settings/settings.h"

#include <cstring>
#include <string>

#include "dos/dos.h"

Text PathText(const SettingsPath& field) { return Text::FromRecord(field, kSettingsPathMax); }

void SetPathText(SettingsPath& field, const Text& path) {
  int n = path.size() < kSettingsPathMax ? path.size() : kSettingsPathMax;
  field[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(field + 1, path.s, static_cast<size_t>(n));
}

Text SettingsFileName(const Text& node) { return Text("quillet.") + node; }

namespace {

// The report names the settings file as the host sees it: it is looked for in the directory
// the program runs in, which under an emulator is easily another one than the sysop thinks.
[[noreturn]] void SettingsError(uint16_t err, const Text& node) {
  std::string note = "Settings file " + DosPathNote(err, SettingsFileName(node));
  if (err == kDosFileNotFound)
    note += " (quilcfg " + node.str() + " writes it, in the directory Quillet runs in)";
  DosRunErrorNote(err, "LoadSettings", note);
}

}  // namespace

void LoadSettings(const Text& node, SettingsRecord& rec) {
  DosFile f;
  // Read-only: the program never writes its settings, so a sysop may write-protect the file.
  uint16_t err = DosOpen(f, SettingsFileName(node), DosMode::ReadOnly);
  if (err != kDosOk) SettingsError(err, node);
  uint8_t buf[kSettingsRecordSize];
  uint32_t have = 0;
  while (have < sizeof buf) {
    uint32_t got = 0;
    err = DosRead(f, buf + have, static_cast<uint32_t>(sizeof buf - have), &got);
    if (err != kDosOk) {
      DosClose(f);
      SettingsError(err, node);
    }
    if (got == 0) break;
    have += got;
  }
  DosClose(f);
  if (have < sizeof buf) SettingsError(kDosReadPastEnd, node);
  std::memcpy(&rec, buf, sizeof buf);
}
