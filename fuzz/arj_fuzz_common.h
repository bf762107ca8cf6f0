// Shared by the ARJ fuzz targets: a scratch directory as drive F: (the current directory), the
// input written there as an archive, and the engine run over it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "arcsupport/arcsupport.h"
#include "arj/arj.h"
#include "dos/dos.h"
#include "lzh_fuzz_common.h"

namespace arjfuzz {

// The scratch directory (drive F:) and its clean-up are the LZH targets' own.
inline void WriteArchive(const uint8_t* data, size_t size) {
  std::string path = lzhfuzz::Scratch() + "/FUZZ.ARJ";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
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
  ArjExtractMembers(arc, dir, 0);
  if (deleteFirst && dir.first) {
    const uint32_t pos = dir.first->headerPos;
    ArjDeleteEntries(arc, &pos, 1);
  }
  ArjFreeDirectory(dir);
  FreeSpecList(all);
  ArjClose(arc);
  lzhfuzz::Clean();  // the archive is written afresh for every input
}

}  // namespace arjfuzz
