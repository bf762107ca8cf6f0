// Shared by the LZH fuzz targets: a scratch directory as drive F: (the current directory),
// the input written there as an archive, and the engine run over it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/lzh.h"

namespace lzhfuzz {

// The scratch directory's path, kept in plain storage so that the clean-up at exit can still
// read it after the static strings are gone.
inline char gScratchPath[64] = "/tmp/quillet-fuzz-lzh-XXXXXX";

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
  std::string path = Scratch() + "/FUZZ.LZH";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Everything in the scratch directory but the archive goes.
inline void Clean() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Scratch(), ec)) {
    if (e.path().filename() == "FUZZ.LZH") continue;
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(e.path(), ec);
  }
}

// Lists the archive and extracts the members whose unpacked size is small enough to be
// written quickly (a header may claim 4 GB of zeros); then, when asked, deletes the first.
inline void Run(bool deleteFirst, uint32_t maxUnpacked = 1u << 20) {
  LzhEngine lzh;
  LzhOpen(lzh, Text("F:\\FUZZ.LZH"));
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  LzhDirectory dir;
  LzhInitDirectory(dir);
  LzhReadDirectory(lzh, dir, all);
  for (LzhEntry* e = dir.first; e; e = e->next) e->selected = e->header.unpackedSize <= maxUnpacked;
  LzhExtractMembers(lzh, dir, 0);
  if (deleteFirst && dir.first) LzhDeleteMembers(lzh, dir.first->header.name);
  LzhFreeDirectory(dir);
  FreeSpecList(all);
  LzhClose(lzh);
  Clean();
}

// One level-0 member around a packed stream: the first three input bytes give the unpacked
// size (masked to 20 bits: at most 1 MB), the rest is the stream.
inline void RunStream(const char* method, const uint8_t* data, size_t size) {
  if (size < 3) return;
  uint32_t unpacked = (data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF;
  data += 3;
  size -= 3;
  std::string a;
  const std::string name = "OUT.BIN";
  a.push_back(static_cast<char>(22 + name.size()));
  a.push_back(0);
  a += method;
  for (int i = 0; i < 4; ++i) a.push_back(static_cast<char>(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) a.push_back(static_cast<char>(unpacked >> (8 * i)));
  for (int i = 0; i < 4; ++i) a.push_back(static_cast<char>(0x3C210000u >> (8 * i)));
  a.push_back(0x20);
  a.push_back(0);
  a.push_back(static_cast<char>(name.size()));
  a += name;
  a.push_back(0);
  a.push_back(0);
  unsigned sum = 0;
  for (size_t i = 2; i < a.size(); ++i) sum += static_cast<unsigned char>(a[i]);
  a[1] = static_cast<char>(sum);
  a.append(reinterpret_cast<const char*>(data), size);
  WriteArchive(reinterpret_cast<const uint8_t*>(a.data()), a.size());
  Run(false);
}

}  // namespace lzhfuzz
