// quilarc, LZH side: list, extract, test and delete through the LZH engine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "arcsupport/arcsupport.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "tools/quilarc.h"

namespace {

// Opens the archive and lists it with "*.*". Returns the listing's status; the directory
// holds the entries read before any failure.
uint16_t OpenAndList(const Text& archive, LzhDirectory& dir) {
  LzhOpen(archive);
  if (ArchiveStatus != 0) return ArchiveStatus;
  FileSpecList all;
  InitSpecList(all);
  LzhInitDirectory(dir);
  if (!AddMaskSpec(Text("*.*"), all)) {
    FreeSpecList(all);
    return kStatusNoMemory;
  }
  LzhReadDirectory(dir, all);
  FreeSpecList(all);
  return ArchiveStatus;
}

void Line(const Text& t) { ConWrite(t + "\n"); }

// method, level, unpacked, packed, CRC-16, date and time, attribute, name
Text ListLine(const LzhEntry& e) {
  const LzhHeader& h = e.header;
  char b[96];
  std::snprintf(b, sizeof b, "%.5s L%u %10u %10u %04x %04u-%02u-%02u %02u:%02u:%02u %02x  ", h.method,
                h.level, h.unpackedSize, h.packedSize, h.crc, 1980u + (h.dosDate >> 9),
                (h.dosDate >> 5) & 15u, h.dosDate & 31u, h.dosTime >> 11u, (h.dosTime >> 5) & 63u,
                (h.dosTime & 31u) * 2, h.attr);
  return Text(b) + h.name;
}

// The DOS path of a host directory: through a mapped drive that holds it, else through the
// unmapped C: (the host root). Empty when neither applies.
Text HostToDos(const std::string& host) {
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string var = std::string("DOSDRIVE_") + l;
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) continue;
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (host.compare(0, r.size(), r) == 0 && (host.size() == r.size() || host[r.size()] == '/'))
      return Text(std::string(1, l) + ":" + (host.size() == r.size() ? "\\" : host.substr(r.size())));
  }
  if (!std::getenv("DOSDRIVE_C")) return Text("C:" + host);
  return Text();
}

unsigned List(const Text& archive) {
  LzhDirectory dir;
  uint16_t status = OpenAndList(archive, dir);
  for (const LzhEntry* e = dir.first; e; e = e->next) Line(ListLine(*e));
  LzhFreeDirectory(dir);
  LzhClose();
  return status;
}

unsigned Extract(const Text& archive, const char* target) {
  LzhDirectory dir;
  uint16_t status = OpenAndList(archive, dir);
  if (dir.first) {
    Text back = DosFullCurDir();
    uint16_t rc = target ? DosChangeDir(Text(target)) : 0;
    if (rc != 0) {
      std::fprintf(stderr, "quilarc: %s: cannot change into it (DOS error %u)\n", target, rc);
      status = rc;
    } else {
      LzhExtractMembers(dir);
      if (ArchiveStatus != 0) status = ArchiveStatus;
      if (target) DosChangeDir(back);
    }
  }
  LzhFreeDirectory(dir);
  LzhClose();
  return status;
}

// Every member on its own into a scratch directory, one line per member: its status, its
// name. The result is the first member's failure, else the listing's status.
unsigned Test(const Text& archive) {
  LzhDirectory dir;
  uint16_t listing = OpenAndList(archive, dir);
  uint16_t first = 0;
  if (dir.first) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quilarc-t-XXXXXX";
    Text scratch;
    if (mkdtemp(tmpl.data())) scratch = HostToDos(tmpl);
    Text back = DosFullCurDir();
    uint16_t rc = scratch.empty() ? kDosPathNotFound : DosChangeDir(scratch);
    if (rc != 0) {
      std::fprintf(stderr, "quilarc: no scratch directory for the test (DOS error %u)\n", rc);
      first = rc;
    } else {
      for (LzhEntry* e = dir.first; e; e = e->next) e->selected = 0;
      for (LzhEntry* e = dir.first; e; e = e->next) {
        e->selected = 1;
        LzhExtractMembers(dir);
        e->selected = 0;
        uint16_t st = ArchiveStatus;
        if (st != 0 && first == 0) first = st;
        char b[16];
        std::snprintf(b, sizeof b, "%5u  ", st);
        Line(Text(b) + e->header.name);
        DosErase(LzhOutputPath(e->header.name));
      }
      DosChangeDir(back);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  }
  LzhFreeDirectory(dir);
  LzhClose();
  return first != 0 ? first : listing;
}

unsigned Delete(const Text& archive, const Text& name) {
  LzhOpen(archive);
  if (ArchiveStatus == 0) LzhDeleteMembers(name);
  uint16_t status = ArchiveStatus;
  LzhClose();
  return status;
}

}  // namespace

unsigned QuilarcLzh(char cmd, int nargs, char** args) {
  const Text archive(args[0]);
  switch (cmd) {
    case 'l':
      return List(archive);
    case 'x':
      return Extract(archive, nargs > 1 ? args[1] : nullptr);
    case 't':
      return Test(archive);
    case 'd':
      return Delete(archive, Text(args[1]));
    case 'a':
      std::fputs("quilarc: adding to LZH archives is not available yet\n", stderr);
      return kStatusUnsupported;
    default:
      return kStatusUnsupported;
  }
}
