#!/usr/bin/env python3
"""Uploads and board trees for the benchmarks of whole runs (bench/whole_run.sh).

    board.py upload ZIP|LZH PATH MEGABYTES MEMBERS   an upload and, beside it, PATH.strip
                                                    (the names the strip list gives, one a
                                                    line) and PATH.deep (the members deep mode
                                                    deletes)
    board.py board TARGET UPLOAD STRIPNAMES [--strip-only]
                                                    a board tree for node 1 around the upload

The upload is what a caller might send: MEMBERS - 7 program and data files (programs: ELF files
of this machine in name order, cut to size; data: seeded random bytes, as data its program
packed already), a FILE_ID.DIZ (which deep mode spares by its name), three
other boards' advertisements the strip list names (BBSAD1.TXT, BBSAD2.TXT, CALLUS.NOW) and three
more under made-up names (text only, so deep mode deletes them at 95 %). The members' sizes add
up to about MEGABYTES. A ZIP upload is written by Python's zipfile (deflated, as PKZIP would);
an LZH one by `jlha a1` (lh5, header level 1, the layout the engine reads).

The board is the demo's layout (demo/make-board.py, whose records this reuses) on DOS drive D:
(DOSDRIVE_D=TARGET, SYSTEM=D:\\BBS): the upload in D:\\UPLOAD, the work directory D:\\WORK, the
settings in TARGET/NODE1/quillet.1 with strip and deep mode on (delete at 95 %, log above 70 %)
and the advertisement on, or only the strip pass with --strip-only.
"""
import importlib.util
import os
import random
import shutil
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
spec = importlib.util.spec_from_file_location("make_board", os.path.join(ROOT, "demo", "make-board.py"))
make_board = importlib.util.module_from_spec(spec)
spec.loader.exec_module(make_board)

STAMP = (1996, 3, 7, 9, 5, 2)
STRIP = ["BBSAD1.TXT", "BBSAD2.TXT", "CALLUS.NOW"]
DEEP = ["ZQ81X.TXT", "K7WB2.TXT", "MP4Q0R.DOC"]
ADVERT_LINES = [b"Uploaded to THE OTHER PLACE BBS - call 555-0199, 24 hours, 14400 baud",
                b"Our file base holds 40000 files on 12 CD-ROMs.  First call: full access!",
                b"Sysop: Joe Random.  FidoNet 1:234/567.  Doors, games, echo mail."]


def elf_files():
    """ELF files of this machine, in name order."""
    for root in ("/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"):
        for dirpath, dirs, files in sorted(os.walk(root)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if data.startswith(b"\x7fELF"):
                    yield data


def printable_share(data):
    """The share of printable bytes as deep mode weighs it: of the first 64000 bytes, CR and LF
    left out."""
    head = data[:64000]
    counted = len(head) - head.count(b"\r") - head.count(b"\n")
    printable = sum(1 for b in head if 0x20 <= b <= 0x7E)
    return 100 if counted == 0 else printable * 100 // counted


def members(megabytes, count):
    """(name, bytes) of the upload's members, in the order they are stored."""
    ads = [(name, b"\r\n".join(ADVERT_LINES[i % 3:] + ADVERT_LINES[:i % 3]) * 6 + b"\r\n")
           for i, name in enumerate(STRIP + DEEP)]
    diz = b"STARFALL 2.1 - a space game for DOS\r\n(shareware, 640K, VGA)\r\n"
    regular = count - len(ads) - 1
    each = max(1, (megabytes << 20) // regular)
    out = []
    source = elf_files()
    pool = b""
    noise = random.Random(1)
    for i in range(regular):
        # Sizes vary around the mean: from half to one and a half times it.
        size = max(1, each // 2 + (i * 7919) % each)
        if i % 2:
            # Data files packed by their program already: they do not shrink.
            data = noise.randbytes(size)
        else:
            # A stretch of mostly strings would be taken for text by deep mode: passed over.
            while True:
                while len(pool) < size:
                    pool += next(source)
                data, pool = pool[:size], pool[size:]
                if printable_share(data) < 85:
                    break
        out.append(("F%07d.%s" % (i, ("EXE", "DAT", "OVL", "BIN")[i % 4]), data))
    # The advertisements spread among the other members, the description file first.
    out.insert(0, ("FILE_ID.DIZ", diz))
    for k, ad in enumerate(ads):
        out.insert(1 + (k + 1) * len(out) // (len(ads) + 1), ad)
    return out


def write_upload(kind, path, megabytes, count):
    files = members(megabytes, count)
    if kind == "ZIP":
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in files:
                info = zipfile.ZipInfo(name, date_time=STAMP)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 0  # made on DOS
                z.writestr(info, data)
    else:
        src = path + ".src"
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        for name, data in files:
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        with open(os.path.join(src, ".list"), "w") as f:
            f.write("\n".join(name for name, _ in files) + "\n")
        # In the members' order, in batches (the command line has its limits).
        names = [name for name, _ in files]
        for i in range(0, len(names), 500):
            subprocess.run(["jlha", "a1q", os.path.abspath(path)] + names[i:i + 500], cwd=src, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(src)
    with open(path + ".strip", "w") as f:
        f.write("\n".join(STRIP) + "\n")
    with open(path + ".deep", "w") as f:
        f.write("\n".join(DEEP) + "\n")


def write_board(target, upload, strip_names, strip_only):
    shutil.rmtree(target, ignore_errors=True)
    for d in ("BBS/DOOR", "BBS/QUILLET", "UPLOAD", "WORK", "NODE1"):
        os.makedirs(os.path.join(target, d))

    def write(rel, data):
        with open(os.path.join(target, rel), "wb") as f:
            f.write(data)

    name = os.path.basename(upload).upper()
    with open(strip_names, "rb") as f:
        write("BBS/QUILLET/STRIP.LST", f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
    for list_name in ("ADS.LST", "ADVERT.TXT"):
        write("BBS/QUILLET/" + list_name, make_board.dos_text(os.path.join(ROOT, "demo/board/BBS/QUILLET", list_name)))
    write("BBS/CONFIG.1", make_board.config_record("D:\\BBS\\DOOR", "D:\\WORK"))
    write("BBS/DOOR/SXDOOR.1", make_board.sxdoor_record("JOHN DOE", "SPRINGFIELD, IL", "GAMES",
                                                        "D:\\UPLOAD\\" + name, 0, 1))
    write("NODE1/quillet.1", make_board.settings_record(1, 0 if strip_only else 1, "D:\\BBS\\QUILLET\\STRIP.LST",
                                                        "D:\\BBS\\QUILLET\\ADS.LST", "D:\\BBS\\QUILLET\\QUILLET.LOG",
                                                        0, 0 if strip_only else 1, 95, 70))
    shutil.copyfile(upload, os.path.join(target, "UPLOAD", name))


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "upload" and sys.argv[2] in ("ZIP", "LZH"):
        write_upload(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "board" and sys.argv[5:] in ([], ["--strip-only"]):
        write_board(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) == 6)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
