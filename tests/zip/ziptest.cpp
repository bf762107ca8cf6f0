#include "zip/ziptest.h"

#include <algorithm>
#include <filesystem>

namespace ziptest {

bool Py(const std::string& dir, const std::string& script) {
  std::string path = dir + "/script.py";
  qt::WriteFile(path, script);
  int rc = 0;
  Sh("cd " + ShellQuote(dir) + " && python3 script.py 2>&1", &rc);
  std::filesystem::remove(path);
  return rc == 0;
}

std::vector<std::string> ZipinfoNames(const std::string& archive) {
  return qt::Lines(Sh("zipinfo -1 " + ShellQuote(archive) + " 2>/dev/null"));
}

Bytes UnzipMember(const std::string& archive, const std::string& member, bool* ok) {
  std::string pat;
  for (char c : member) {
    if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') pat += '\\';
    pat += c;
  }
  int rc = -1;
  Bytes b = Sh("unzip -p " + ShellQuote(archive) + " " + ShellQuote(pat) + " 2>/dev/null", &rc);
  *ok = rc == 0 || rc == 1;
  return b;
}

RawMember Stored(const std::string& name, const Bytes& data) {
  RawMember m;
  m.name = name;
  m.data = data;
  m.crc = Crc32(data);
  m.usize = static_cast<uint32_t>(data.size());
  return m;
}

namespace {
void Le16(Bytes& b, uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
}  // namespace

namespace {
void Le64(Bytes& b, uint64_t v) {
  Le32(b, static_cast<uint32_t>(v));
  Le32(b, static_cast<uint32_t>(v >> 32));
}
}  // namespace

Bytes BuildZip(const std::vector<RawMember>& members, const Bytes& archiveComment, const ZipForm& form) {
  const uint32_t base = form.adjusted ? static_cast<uint32_t>(form.stub.size()) : 0;
  Bytes z, cd;
  for (const RawMember& m : members) {
    z += m.gapBefore;
    uint32_t offset = base + static_cast<uint32_t>(z.size());
    uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 8 : 0));
    uint64_t usize = m.bigSize ? m.bigSize : m.usize;
    Bytes localExtra = m.localExtra, centralExtra = m.centralExtra;
    if (m.zip64) {
      Bytes l, c;  // header ID 0x0001 and the data size
      Le16(l, 1);
      Le16(l, 16);
      Le16(c, 1);
      Le16(c, 24);
      Le64(l, usize);
      Le64(l, m.data.size());
      Le64(c, usize);
      Le64(c, m.data.size());
      Le64(c, offset);
      localExtra = l + localExtra;
      centralExtra = c + centralExtra;
    }
    auto common = [&](Bytes& b, bool local) {
      Le16(b, m.versionNeeded);
      Le16(b, flags);
      Le16(b, m.method);
      Le16(b, m.time);
      Le16(b, m.date);
      bool zeros = local && m.descriptor;
      Le32(b, zeros ? 0 : m.crc);
      Le32(b, m.zip64 ? 0xFFFFFFFFu : zeros ? 0 : static_cast<uint32_t>(m.data.size()));
      Le32(b, m.zip64 ? 0xFFFFFFFFu : zeros ? 0 : m.usize);
      Le16(b, static_cast<uint32_t>(m.name.size()));
      Le16(b, static_cast<uint32_t>((local ? localExtra : centralExtra).size()));
    };
    z += "PK\x03\x04";
    common(z, true);
    z += m.name + localExtra + m.data;
    if (m.descriptor) {
      if (m.descriptorSig) z += "PK\x07\x08";
      Le32(z, m.crc);
      if (m.zip64) {  // a local Zip64 field makes the descriptor's sizes 8 bytes each
        Le64(z, m.data.size());
        Le64(z, usize);
      } else {
        Le32(z, static_cast<uint32_t>(m.data.size()));
        Le32(z, m.usize);
      }
    }
    cd += "PK\x01\x02";
    Le16(cd, 20);
    common(cd, false);
    Le16(cd, static_cast<uint32_t>(m.comment.size()));
    Le16(cd, 0);
    Le16(cd, 0);
    Le32(cd, 0);
    Le32(cd, m.zip64 ? 0xFFFFFFFFu : offset);
    cd += m.name + centralExtra + m.comment;
  }
  uint32_t cdOffset = base + static_cast<uint32_t>(z.size());
  z += cd;
  if (form.zip64End) {
    uint32_t at = base + static_cast<uint32_t>(z.size());
    z += "PK\x06\x06";
    Le64(z, 44);
    Le16(z, 45);
    Le16(z, 45);
    Le32(z, 0);
    Le32(z, 0);
    Le64(z, members.size());
    Le64(z, members.size());
    Le64(z, cd.size());
    Le64(z, cdOffset);
    z += "PK\x06\x07";
    Le32(z, 0);
    Le64(z, at);
    Le32(z, 1);
  }
  z += "PK\x05\x06";
  Le16(z, 0);
  Le16(z, 0);
  Le16(z, static_cast<uint32_t>(members.size()));
  Le16(z, static_cast<uint32_t>(members.size()));
  Le32(z, form.zip64End ? 0xFFFFFFFFu : static_cast<uint32_t>(cd.size()));
  Le32(z, form.zip64End ? 0xFFFFFFFFu : cdOffset);
  Le16(z, static_cast<uint32_t>(archiveComment.size()));
  z += archiveComment;
  return form.stub + z;
}

RawMember Deflated(const std::string& name, const Bytes& raw, const Bytes& expected) {
  RawMember m;
  m.name = name;
  m.data = raw;
  m.method = 8;
  m.versionNeeded = 20;
  m.crc = Crc32(expected);
  m.usize = static_cast<uint32_t>(expected.size());
  return m;
}

Bytes DeflatedZip(const Bytes& raw, const Bytes& expected, const std::string& name) {
  return BuildZip({Deflated(name, raw, expected)});
}

Bytes PyDeflate(const std::string& dir, const Bytes& data, int level) {
  qt::WriteFile(dir + "/pd.in", data);
  Py(dir, "import zlib\nc = zlib.compressobj(" + std::to_string(level) +
              ", zlib.DEFLATED, -15)\nd = open('pd.in','rb').read()\n"
              "open('pd.out','wb').write(c.compress(d) + c.flush())\n");
  Bytes b = qt::ReadFile(dir + "/pd.out");
  std::filesystem::remove(dir + "/pd.in");
  std::filesystem::remove(dir + "/pd.out");
  return b;
}

ReadResult ReadNames(const std::string& archive) {
  ReadResult r;
  r.openStatus = ZipOpen(Text(archive));
  if (r.openStatus != 0) return r;
  Dir d;
  AddMaskSpec("*.*", d.specs);
  r.readStatus = ZipReadDirectory(d.d, d.specs);
  for (ZipEntry* e = d.d.head; e; e = e->next) {
    r.names.push_back(e->name.str());
    r.records.push_back(e->record);
  }
  return r;
}

uint16_t ExtractAll(const std::string& archive, const std::string& outDir) {
  if (uint16_t e = ZipOpen(Text(archive))) return e;
  Dir d;
  AddMaskSpec("*.*", d.specs);
  uint16_t st = ZipReadDirectory(d.d, d.specs);
  if (st == 0) {
    Text home = DosFullCurDir();
    st = DosChangeDir(Text(outDir));
    if (st == 0) {
      st = ZipExtractMembers(d.d);
      DosChangeDir(home);
    }
  }
  return st;
}

uint16_t Delete(const std::string& archive, const std::string& spec) {
  uint16_t st = ZipOpen(Text(archive));
  if (st == 0) st = ZipDeleteMembers(Text(spec));
  ZipClose();
  return st;
}

std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> v;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    v.push_back(it->path().string().substr(root.size()));
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace ziptest
