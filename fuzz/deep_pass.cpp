// libFuzzer target: the passes that read member data, over an arbitrary upload. Byte 0 picks
// the kind (bit 0: LZH, else ZIP) and the run's weighing budget (bits 1-3: one more than that
// many times 64 KiB; the default of 64 MiB and more would make every run of a bomb write it,
// so the default is only worked out and checked); the rest is the upload, put in a board directory
// in memory (/dev/shm), where the strip pass (a list of names and of signatures, so that LZH
// members of a listed size are copied for their CRC-32) and then the deep pass run over it
// with one budget between them. Every run must end; what the process writes meanwhile (the
// copies, the rewrites of the upload, the log and the lines) must stay within the budget, two
// rewrites of the upload and a margin for the lines; the engine heap must be as it was, and
// the work directory must hold nothing but what the passes leave there on purpose (the log,
// the learned signatures and description files the deep pass moved out), no scratch
// directory and no copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "main/deep.h"
#include "main/strip.h"

namespace {

std::string gRoot;
StripList gList;

uint64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  abort();
}

void WriteHostFile(const std::string& path, const uint8_t* data, size_t n) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || (n > 0 && write(fd, data, n) != static_cast<ssize_t>(n))) abort();
  close(fd);
}

// Everything below dir removed; false when something below was a directory (a scratch
// directory the passes left) or a file whose name is not one the passes leave.
bool Empty(const std::string& dir, bool workDir) {
  DIR* d = opendir(dir.c_str());
  if (!d) abort();
  bool clean = true;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) abort();
    if (S_ISDIR(st.st_mode)) {
      clean = false;
      Empty(path, false);
      rmdir(path.c_str());
      continue;
    }
    std::string upper = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool kept = upper.find("NFO") != std::string::npos ||
                      upper.find("DIZ") != std::string::npos ||
                      upper.find("INI") != std::string::npos;
    if (workDir && !kept) clean = false;
    unlink(path.c_str());
  }
  closedir(d);
  return clean;
}

// The board directory goes when the fuzzer ends.
void RemoveBoard() {
  Empty(gRoot, false);
  rmdir(gRoot.c_str());
}

bool SetUp() {
  char tmpl[] = "/dev/shm/fuzz-deep-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  gRoot = tmpl;
  std::atexit(RemoveBoard);
  mkdir((gRoot + "/UP").c_str(), 0755);
  mkdir((gRoot + "/WORK").c_str(), 0755);
  mkdir((gRoot + "/LOGS").c_str(), 0755);
  setenv("DOSDRIVE_D", gRoot.c_str(), 1);
  DosResetForTests();
  // The lines go to the local screen: /dev/null here.
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) return false;
  close(null);
  // Names, and signatures of a few small sizes (the CRCs are what they are: the copies are
  // made for any member of a listed size).
  const std::string list =
      "ADS.TXT\r\nFILE_ID.DIZ\r\n=1:00000000\r\n=5:8587D865\r\n=100:12345678\r\n=4096:00000000\r\n";
  WriteHostFile(gRoot + "/STRIP.LST", reinterpret_cast<const uint8_t*>(list.data()), list.size());
  gList = LoadStripList(Text("D:\\STRIP.LST"));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  if (!ready) abort();
  if (size < 1) return 0;
  const bool lzh = data[0] & 1;
  const uint64_t limit = static_cast<uint64_t>(((data[0] >> 1) & 7) + 1) << 16;
  const std::string name = lzh ? "GAME.LZH" : "GAME.ZIP";
  WriteHostFile(gRoot + "/UP/" + name, data + 1, size - 1);
  const Text upload(("D:\\UP\\" + name).c_str());

  const size_t heap = DosHeapInUse();
  const uint64_t before = BytesWritten();
  if (MakeWeighBudget(0, upload).limit != DefaultWeighLimit(size - 1)) abort();
  WeighBudget budget = MakeWeighBudget(limit, upload);
  if (budget.limit != limit) abort();
  if (DosChangeDir(Text("D:\\")) != 0) abort();
  StripPass(gList, upload, Text("D:\\WORK"), &budget);
  DeepPass(90, 40, upload, Text("D:\\WORK"), Text("D:\\LOGS\\DEEP.LOG"), &budget);
  const uint64_t written = BytesWritten() - before;
  if (DosHeapInUse() != heap) abort();
  // Two rewrites of at most the upload's size and a few descriptors more, and some lines of
  // screen, log and learned signatures for every member.
  if (written > budget.limit + 1024 * uint64_t{size} + (1u << 20)) abort();
  if (!Empty(gRoot + "/WORK", true)) abort();
  Empty(gRoot + "/LOGS", false);
  Empty(gRoot + "/UP", false);
  return 0;
}
