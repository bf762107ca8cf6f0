#!/usr/bin/env python3
"""Lays out a fresh demo board for Quillet.

    make-board.py SOURCE TARGET

SOURCE is demo/board (text files kept in the repository with LF line ends); TARGET (demo/run)
is removed and made anew. The board lives on DOS drive D:, so run the program with
DOSDRIVE_D=<absolute TARGET> and SYSTEM=D:\\BBS:

    TARGET/BBS/CONFIG.1             System/X's node configuration (10000 bytes)
    TARGET/BBS/DOOR/SXDOOR.1        the door record of the upload just made (1453 bytes)
    TARGET/BBS/QUILLET/             strip list (names and a signature line), advertisement list
                                    and template (DOS text)
    TARGET/UPLOAD/STARFALL.ZIP      the upload, zipped from SOURCE/upload
    TARGET/WORK/                    the work directory
    TARGET/NODE1/quillet.1          Quillet's settings for node 1 (189 bytes); start here
"""
import os
import shutil
import struct
import sys
import zipfile


def text_field(rec, off, text):
    data = text.encode("cp437")
    rec[off] = len(data)
    rec[off + 1:off + 1 + len(data)] = data


def config_record(door_dir, work_dir):
    rec = bytearray(10000)
    text_field(rec, 174, door_dir)  # directory of SXDOOR.<node>
    text_field(rec, 357, work_dir)  # work directory
    return bytes(rec)


def sxdoor_record(name, location, conference, upload, baud, com_port):
    rec = bytearray(1453)
    text_field(rec, 0, name)
    text_field(rec, 31, location)
    text_field(rec, 827, conference)
    text_field(rec, 858, upload)
    rec[1114:1118] = struct.pack("<i", baud)  # 0: a local log-on, no line needed
    rec[1118] = com_port
    return bytes(rec)


def settings_record(strip, add, strip_list, add_list, log_path, random_names, deep, delete_pct, log_pct):
    rec = bytearray(189)
    rec[0] = strip
    rec[1] = add
    text_field(rec, 2, strip_list)
    text_field(rec, 63, add_list)
    text_field(rec, 124, log_path)
    rec[185] = random_names
    rec[186] = deep
    rec[187] = delete_pct
    rec[188] = log_pct
    return bytes(rec)


def dos_text(path):
    """A text kept in UTF-8 as the DOS text it stands for: CP437, lines ending in CR LF."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8").encode("cp437")
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, dst = sys.argv[1], sys.argv[2]
    shutil.rmtree(dst, ignore_errors=True)
    for d in ("BBS/DOOR", "BBS/QUILLET", "UPLOAD", "WORK", "NODE1"):
        os.makedirs(os.path.join(dst, d))

    def write(rel, data):
        with open(os.path.join(dst, rel), "wb") as f:
            f.write(data)

    for name in sorted(os.listdir(os.path.join(src, "BBS/QUILLET"))):
        write("BBS/QUILLET/" + name, dos_text(os.path.join(src, "BBS/QUILLET", name)))

    write("BBS/CONFIG.1", config_record("D:\\BBS\\DOOR", "D:\\WORK"))
    write("BBS/DOOR/SXDOOR.1", sxdoor_record("JOHN DOE", "SPRINGFIELD, IL", "GAMES",
                                            "D:\\UPLOAD\\STARFALL.ZIP", 0, 1))
    # Strip, deep mode and add on. Deep mode deletes what is 95 % printable or more (the other
    # board's advertisement under a name no strip list knows, ZQ81X.TXT) and logs what is more
    # than 70 % (the game's manual, framed in CP437 line drawing, 72 %); FILE_ID.DIZ is spared
    # by its name. The log is D:\BBS\QUILLET\QUILLET.LOG.
    write("NODE1/quillet.1", settings_record(1, 1, "D:\\BBS\\QUILLET\\STRIP.LST", "D:\\BBS\\QUILLET\\ADS.LST",
                                             "D:\\BBS\\QUILLET\\QUILLET.LOG", 0, 1, 95, 70))

    # The upload: the game's files, with three other boards' advertisements slipped in: one the
    # strip list names (OTHERBBS.TXT), one with a made-up name for deep mode to find (ZQ81X.TXT;
    # deep mode learns its signature into D:\BBS\QUILLET\QUILLET.SIG), and an ANSI screen that
    # deep mode would let through (63 % printable), renamed WELCOME.ANS, which the strip list
    # knows by its signature (its size and CRC-32, learned with quilarc sig from an earlier upload
    # where it was DARKSTAR.ANS).
    with zipfile.ZipFile(os.path.join(dst, "UPLOAD/STARFALL.ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(os.listdir(os.path.join(src, "upload"))):
            info = zipfile.ZipInfo(name, date_time=(1996, 3, 7, 9, 5, 2))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # made on DOS
            z.writestr(info, dos_text(os.path.join(src, "upload", name)))
        # A small binary member, so that the archive is not all text.
        info = zipfile.ZipInfo("STARFALL.EXE", date_time=(1996, 3, 7, 9, 5, 2))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0
        z.writestr(info, b"MZ" + bytes((i * 37 + 11) & 0xFF for i in range(4094)))


if __name__ == "__main__":
    main()
