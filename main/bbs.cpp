#include "main/bbs.h"

#include <cstdlib>
#include <cstring>

#include "dos/console.h"
#include "dos/dos.h"
#include "main/textutil.h"
#include "main/upload.h"

namespace {

constexpr const char kMacroNames[kMacroCount][5] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT",
                                                     "CONF", "UPFL", "DATE", "TIME"};

// Opens the file and reads exactly one record of size bytes; any failure is a run-time error
// reported at place (100 when the file is shorter than a record).
void ReadRecord(const Text& path, DosMode mode, uint8_t* buf, uint32_t size, const char* place) {
  DosFile f;
  uint16_t err = DosOpen(f, path, mode);
  if (err != kDosOk) DosRunError(err, place, path);
  uint32_t have = 0;
  while (have < size) {
    uint32_t got = 0;
    err = DosRead(f, buf + have, size - have, &got);
    if (err != kDosOk) {
      DosClose(f);
      DosRunError(err, place, path);
    }
    if (got == 0) break;
    have += got;
  }
  DosClose(f);
  if (have < size) DosRunError(kDosReadPastEnd, place, path);
}

// The upload's size in whole 128-byte records. The file is opened for reading and writing, so
// an upload the program could not change later is refused here already (5).
uint32_t UploadRecords(const Text& path) {
  DosFile f;
  uint16_t err = DosOpen(f, path, DosMode::ReadWrite);
  if (err != kDosOk) DosRunError(err, "LoadBbsContext.Upload", path);
  uint32_t size = 0;
  err = DosFileSize(f, &size);
  DosClose(f);
  if (err != kDosOk) DosRunError(err, "LoadBbsContext.Upload", path);
  return size / 128;
}

}  // namespace

void LoadBbsContext(const Text& node, BbsContext& ctx) {
  // SYSTEM is used as it stands, and the joins are exactly "\Config." and "\Sxdoor.".
  Text configPath = DosGetEnv("SYSTEM") + "\\Config." + node;
  ReadRecord(configPath, DosMode::ReadWrite, ctx.config, kConfigRecordSize,
             "LoadBbsContext.Config");
  Text doorPath = Text::FromRecord(ctx.config + kConfigDoorFileDir) + "\\Sxdoor." + node;
  ReadRecord(doorPath, DosMode::ReadOnly, ctx.sxdoor, kSxdoorRecordSize, "LoadBbsContext.Sxdoor");

  ctx.UploadPath = Text::FromRecord(ctx.sxdoor + kSxdoorUploadPath);
  ctx.WorkDir = Text::FromRecord(ctx.config + kConfigWorkDir);
  if (ctx.UploadPath.empty()) {
    ConWriteLine("** ERROR ** Quillet _MUST_ be used in Extdiz.Bat");
    ConFlush();
    DosExit(100);
  }

  const uint8_t* b = ctx.sxdoor + kSxdoorBaudRate;
  int32_t baud =
      static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  // The upload is the run's from here on, and whole: a run killed in a rewrite may have left it
  // under a temporary name.
  LockUpload(ctx.UploadPath);
  // Table order: the upload's size is taken before the clock.
  Text records = NumText(UploadRecords(ctx.UploadPath));
  DosDateTime now = DosNow();
  const Text values[kMacroCount] = {
      Text::FromRecord(ctx.sxdoor + kSxdoorUserName, kSxdoorUserNameMax),
      Text::FromRecord(ctx.sxdoor + kSxdoorLocation),
      NumText(baud),
      node,
      records,
      Text::FromRecord(ctx.sxdoor + kSxdoorConference),
      FileNamePart(ctx.UploadPath),
      DateText(now),
      TimeText(now),
  };
  for (int i = 0; i < kMacroCount; ++i) {
    std::memcpy(ctx.Macros.entries[i].name, kMacroNames[i], 4);
    ctx.Macros.entries[i].value = values[i];
  }
}

const Text* FindMacro(const MacroTable& table, const Text& name) {
  if (name.size() != 4) return nullptr;
  for (const MacroEntry& e : table.entries)
    if (std::memcmp(e.name, name.s, 4) == 0) return &e.value;
  return nullptr;
}
