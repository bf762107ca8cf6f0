// Archives written by real peers (Info-ZIP zip at several levels, 7-Zip, Python's zipfile,
// bsdtar, self-extractors, and PKZIP 2.04 from the corpus): the listing equals zipinfo -1, every member extracts to the
// bytes unzip -p gives, and after a delete unzip -t passes, the kept members are unchanged and
// the comments and extra fields survive.
#include <gtest/gtest.h>

#include <map>

#include "support/expected.h"
#include "support/samples.h"
#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// Python's view of every member: name, central extra, comment, CRC, local extra; and the
// archive comment first.
std::vector<std::string> Dump(const std::string& dir, const std::string& zip) {
  std::string script =
      "import zipfile, struct\n"
      "z = zipfile.ZipFile('" + zip + "')\n"
      "raw = open('" + zip + "','rb').read()\n"
      "out = ['comment ' + z.comment.hex()]\n"
      "for i in z.infolist():\n"
      "    o = i.header_offset\n"
      "    n, e = struct.unpack('<HH', raw[o+26:o+30])\n"
      "    out.append('|'.join([i.filename, i.extra.hex(), i.comment.hex(), '%08x' % i.CRC,\n"
      "                         raw[o+30+n:o+30+n+e].hex()]))\n"
      "open('dump.txt','w').write('\\n'.join(out))\n";
  std::vector<std::string> v;
  if (!Py(dir, script)) return {"python failed"};
  Bytes d = qt::ReadFile(dir + "/dump.txt");
  size_t p = 0;
  while (p <= d.size()) {
    size_t nl = d.find('\n', p);
    if (nl == std::string::npos) nl = d.size();
    v.push_back(d.substr(p, nl - p));
    p = nl + 1;
  }
  return v;
}

// The source tree every archiver packs.
void MakeTree(const std::string& src) {
  qt::WriteFile(src + "/text.txt", TextData(200000, 1));
  qt::WriteFile(src + "/big.bin", BinaryData(1500000, 2));
  qt::WriteFile(src + "/empty.dat", "");
  qt::WriteFile(src + "/sub/dir/nested.txt", TextData(5000, 3));
  qt::WriteFile(src + "/sub/readme", "no extension\r\n");
  qt::WriteFile(src + "/sub/dir/ZEROS.BIN", Bytes(100000, '\0'));
}

struct Maker {
  const char* name;
  // A shell command run in the tree's directory; it writes ../A.ZIP.
  std::string cmd;
};

const char* kPyZip = R"(
import zipfile, os, sys
level = int(sys.argv[1]); method = zipfile.ZIP_STORED if level < 0 else zipfile.ZIP_DEFLATED
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
target = open('../A.ZIP', 'wb')
out = Unseekable(target) if sys.argv[2] == 'stream' else target
with zipfile.ZipFile(out, 'w', method, compresslevel=None if level < 0 else level) as z:
    z.comment = b'python archive comment'
    z.writestr(zipfile.ZipInfo('sub/'), b'')
    for root, dirs, files in sorted(os.walk('.')):
        for f in sorted(files):
            p = os.path.join(root, f)[2:]
            i = zipfile.ZipInfo.from_file(p)
            i.compress_type = method
            i.comment = ('comment of ' + p).encode()
            i.extra = b'\xfe\xca\x04\x00TEST'
            z.writestr(i, open(p, 'rb').read())
target.close()
)";

std::vector<Maker> Makers() {
  std::string comments = "yes 'member comment' | head -20 | zip -q -c ../A.ZIP -r . >/dev/null && "
                         "echo 'the archive comment' | zip -q -z ../A.ZIP";
  return {
      {"zip0", "zip -q -0 -r ../A.ZIP . && " + comments},
      {"zip1", "zip -q -1 -r ../A.ZIP . && echo 'comment one' | zip -q -z ../A.ZIP"},
      {"zip6", "zip -q -6 -r ../A.ZIP ."},
      {"zip9", "zip -q -9 -r ../A.ZIP . && " + comments},
      {"zipStream", "zip -q -r - . | cat > ../A.ZIP"},  // data descriptors
      {"7zDeflate", "7zz a -bd -tzip -mx=9 ../A.ZIP . >/dev/null"},
      {"7zStore", "7zz a -bd -tzip -mx=0 ../A.ZIP . >/dev/null"},
      {"pyDeflate1", "python3 ../mk.py 1 file"},
      {"pyDeflate9", "python3 ../mk.py 9 file"},
      {"pyStored", "python3 ../mk.py -1 file"},
      {"pyStream", "python3 ../mk.py 6 stream"},
      {"PKZ204EX", "cp " + ShellQuote(Corpus("PKZ204EX.ZIP")) + " ../A.ZIP"},
      {"7zCopy", "7zz a -bd -tzip -mm=Copy ../A.ZIP . >/dev/null"},
      {"bsdtar", "bsdtar -a -cf ../a.zip . && mv ../a.zip ../A.ZIP"},  // data descriptors
      // A self-extractor: a program in front, offsets not adjusted for it, and adjusted.
      {"sfx", "zip -q -r ../B.ZIP . && cat ../STUB.EXE ../B.ZIP > ../A.ZIP"},
      {"sfxAdjusted", "zip -q -r ../B.ZIP . && cat ../STUB.EXE ../B.ZIP > ../A.ZIP && zip -q -A ../A.ZIP"},
  };
}

class Peers : public ::testing::TestWithParam<Maker> {};

TEST_P(Peers, ListExtractDelete) {
  const Maker& m = GetParam();
  qt::TempDir t;
  MakeTree(t / "src");
  qt::WriteFile(t / "mk.py", kPyZip);
  qt::WriteFile(t / "STUB.EXE", qt::ProgramsLike(40000, 5));  // a self-extractor's program
  int rc = 0;
  Sh("cd " + ShellQuote(t / "src") + " && " + m.cmd + " 2>&1", &rc);
  ASSERT_EQ(rc, 0) << m.cmd;
  std::string zip = t / "A.ZIP";

  // Listing.
  std::vector<std::string> names = ZipinfoNames(zip);
  ReadResult r = ReadNames(zip);
  ASSERT_EQ(r.openStatus, 0);
  ASSERT_EQ(r.readStatus, 0);
  EXPECT_EQ(r.names, names);

  // Every member's bytes, one at a time under one output name.
  qt::MakeDirs(t / "out");
  std::map<std::string, Bytes> bytes;
  ZipOpen(Text(zip));
  ASSERT_EQ(ArchiveStatus, 0);
  Text home = DosFullCurDir();
  ASSERT_EQ(DosChangeDir(Text(t / "out")), 0);
  for (size_t i = 0; i < r.names.size(); ++i) {
    const std::string& n = r.names[i];
    if (n.back() == '/') continue;
    SCOPED_TRACE(n);
    bool ok = false;
    bytes[n] = UnzipMember(zip, n, &ok);
    ASSERT_TRUE(ok);
    ZipExtractEntry(r.records[i], "M.OUT");
    EXPECT_EQ(ArchiveStatus, 0);
    EXPECT_TRUE(qt::ReadFile(t / "out/M.OUT") == bytes[n]);
  }
  DosChangeDir(home);
  ZipClose();

  // A delete of two members: the first file and one from the middle.
  std::vector<std::string> before = Dump(t.path(), zip);
  std::vector<std::string> gone;
  for (const std::string& n : r.names)
    if (n.back() != '/' && gone.size() < 1) gone.push_back(n);
  gone.push_back(r.names[r.names.size() / 2]);
  for (const std::string& g : gone) EXPECT_EQ(Delete(zip, g), 0) << g;
  std::string log;
  EXPECT_TRUE(UnzipTestOk(zip, &log)) << log;
  EXPECT_FALSE(qt::PathExists(t / "A.!!!"));
  auto isGone = [&](const std::string& n) {
    for (const std::string& g : gone)
      if (qt::Upper(g) == qt::Upper(n)) return true;  // a delete ignores case
    return false;
  };
  std::vector<std::string> keptNames;
  for (const std::string& n : names)
    if (!isGone(n)) keptNames.push_back(n);
  EXPECT_EQ(ZipinfoNames(zip), keptNames);
  for (const std::string& n : keptNames) {
    if (n.back() == '/') continue;
    EXPECT_TRUE(UnzipP(zip, n) == bytes[n]) << n;
  }
  std::vector<std::string> want = {before[0]};  // the archive comment
  for (size_t i = 1; i < before.size(); ++i)
    if (!isGone(before[i].substr(0, before[i].find('|')))) want.push_back(before[i]);
  EXPECT_EQ(Dump(t.path(), zip), want);
}

INSTANTIATE_TEST_SUITE_P(Archivers, Peers, ::testing::ValuesIn(Makers()),
                         [](const ::testing::TestParamInfo<Maker>& i) { return std::string(i.param.name); });

}  // namespace
