// quilarc: picks the engine by the archive name's extension and runs one command.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "arcsupport/arcsupport.h"
#include "dos/console.h"
#include "tools/quilarc.h"

namespace {

int Usage() {
  std::fputs(
      "usage: quilarc l|v|x|t|d|a ARCHIVE [ARG]\n"
      "  l ARCHIVE           list the members' names\n"
      "  v ARCHIVE           list the members in columns (method, level or version, sizes, CRC,\n"
      "                      date and time, attributes, name)\n"
      "  x ARCHIVE [DIR]     extract every member into DIR\n"
      "  t ARCHIVE           test every member\n"
      "  d ARCHIVE NAME      delete the members matching NAME\n"
      "  a ARCHIVE FILESPEC  add the files FILESPEC finds (ZIP: deflated, or stored when not smaller;\n"
      "                      LZH: -lh5-, or -lh0- when not smaller; a missing .LZH/.LHA is started)\n",
      stderr);
  return 2;
}

// The extension after the last dot of the last path component, compared without case.
bool HasExtension(std::string_view path, std::string_view ext) {
  size_t slash = path.find_last_of("/\\:");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string_view e = path.substr(dot + 1);
  if (e.size() != ext.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if ((e[i] | 0x20) != (ext[i] | 0x20)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strlen(argv[1]) != 1 || !std::strchr("lvxtda", argv[1][0])) return Usage();
  char cmd = argv[1][0];
  int nargs = argc - 2;
  if ((cmd == 'd' || cmd == 'a') && nargs < 2) return Usage();
  std::string_view archive = argv[2];
  unsigned status;
  if (HasExtension(archive, "zip")) {
    status = QuilarcZip(cmd, nargs, argv + 2);
  } else if (HasExtension(archive, "lzh") || HasExtension(archive, "lha")) {
    status = QuilarcLzh(cmd, nargs, argv + 2);
  } else {
    std::fprintf(stderr, "quilarc: %s: not a .zip, .lzh or .lha name\n", argv[2]);
    return 2;
  }
  // quilarc is a host tool: its lines end in LF. Names go through the console so that no byte
  // of a stored name can drive the terminal.
  ConWrite(Text("status ") + NumText(status) + "\n");
  ConFlush();
  return status == 0 ? 0 : 1;
}
