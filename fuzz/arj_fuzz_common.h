// Shared by the ARJ fuzz targets: a scratch directory as drive F: (the current directory), the
// input written there as an archive, and the engine run over it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "arcsupport/arcsupport.h"
#include "arj/arj.h"
#include "dos/dos.h"

namespace arjfuzz {

inline char gScratchPath[64] = "/tmp/quillet-fuzz-arj-XXXXXX";

inline const std::string& Scratch() {
  static std::string dir = [] {
    std::string d = mkdtemp(gScratchPath) ? gScratchPath : "/tmp";
    setenv("DOSDRIVE_F", d.c_str(), 1);
    DosResetForTests();
    DosChangeDir(Text("F:\\"));
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(gScratchPath, ec);
    });
    return d;
  }();
  return dir;
}

inline void WriteArchive(const uint8_t* data, size_t size) {
  std::string path = Scratch() + "/FUZZ.ARJ";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline void Clean() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Scratch(), ec)) {
    if (e.path().filename() == "FUZZ.ARJ") continue;
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(e.path(), ec);
  }
}

// Lists the archive and extracts the members small enough to be written quickly (a header may
// claim 4 GB); then, when asked, deletes the first member.
inline void Run(bool deleteFirst, uint32_t maxOriginal = 1u << 20) {
  ArjEngine arc;
  ArjOpen(arc, Text("F:\\FUZZ.ARJ"));
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  ArjDirectory dir;
  ArjReadDirectory(arc, dir, all);
  for (ArjEntry* e = dir.first; e; e = e->next) e->selected = e->originalSize <= maxOriginal;
  ArjExtractMembers(arc, dir);
  if (deleteFirst && dir.first) {
    const uint32_t pos = dir.first->headerPos;
    ArjDeleteEntries(arc, &pos, 1);
  }
  ArjFreeDirectory(dir);
  FreeSpecList(all);
  ArjClose(arc);
  Clean();
}

}  // namespace arjfuzz
