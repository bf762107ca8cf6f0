// The peer script's weighing at C speed: the members deep mode deletes among the files of a
// directory, as bench_common.sh's textcheck.py finds them (the share of printable bytes, 0x20 to
// 0x7E, in the first 64000, CR and LF not counted, 95 or more; names holding NFO, DIZ or INI
// spared), one name a line, sorted. With -u the names are upper-cased.
//   bench_weigh [-u] DIR
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool upper = argc > 2 && std::strcmp(argv[1], "-u") == 0;
  const std::string dir = argv[argc - 1];
  DIR* d = opendir(dir.c_str());
  if (!d) return 1;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  static unsigned char head[64000];
  for (const std::string& file : names) {
    std::string name = file;
    if (upper)
      for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (name.find("NFO") != std::string::npos || name.find("DIZ") != std::string::npos ||
        name.find("INI") != std::string::npos)
      continue;
    const int fd = open((dir + "/" + file).c_str(), O_RDONLY);
    if (fd < 0) continue;
    size_t have = 0;
    for (ssize_t got; have < sizeof head && (got = read(fd, head + have, sizeof head - have)) > 0;)
      have += static_cast<size_t>(got);
    close(fd);
    size_t counted = 0, printable = 0;
    for (size_t i = 0; i < have; ++i) {
      const unsigned char b = head[i];
      if (b == '\r' || b == '\n') continue;
      ++counted;
      printable += b >= 0x20 && b <= 0x7E;
    }
    const size_t share = counted == 0 ? 100 : printable * 100 / counted;
    if (share >= 95) std::printf("%s\n", name.c_str());
  }
  return 0;
}
