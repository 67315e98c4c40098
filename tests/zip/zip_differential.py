#!/usr/bin/env python3
"""Archives for the differential test of the ZIP reader, and Python's listing.

  zip_differential.py make DIR [--huge]   writes the archive set into DIR
  zip_differential.py list ARCHIVE        prints zipfile's view, one line per entry

The listing has the layout of krv-ziplist: name bytes in hexadecimal, the
declared size, the mode (file, dir, symlink) and the CRC-32, separated by tabs.
"""
import os
import stat
import sys
import warnings
import zipfile

MIB = 1 << 20
ZERO = bytes(MIB)


def info(name, system=3, attrs=0o100644 << 16, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
    zi.create_system = system
    zi.external_attr = attrs
    zi.compress_type = method
    return zi


class SparseWriter:
    """A file whose all-zero writes become holes, so a many-GiB archive costs
    neither the disk space nor the time of writing it."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        if len(b) == MIB and b == ZERO:
            self.f.seek(MIB, os.SEEK_CUR)
            return MIB
        return self.f.write(b)

    def tell(self):
        return self.f.tell()

    def seek(self, *args):
        return self.f.seek(*args)

    def flush(self):
        self.f.flush()


def make_basic(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info("UserData/", attrs=0o40755 << 16 | 0x10), b"")
        z.writestr(info("UserData/readme.txt"), b"hello\n" * 100)
        z.writestr(info("UserData/stored.bin", method=zipfile.ZIP_STORED), os.urandom(70000))
        z.writestr(info("Vehicles/Textures/CustomLiveries/a & b <x>.dds"), b"\x00" * 5000)
        z.writestr(info("UserData/\u010desk\u00fd n\u00e1zev.txt"), "ahoj".encode())
        z.writestr(info("empty.txt"), b"")


def make_modes(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info("link", attrs=(stat.S_IFLNK | 0o777) << 16), b"target/file")
        z.writestr(info("mac-link", system=19, attrs=(stat.S_IFLNK | 0o777) << 16), b"x")
        z.writestr(info("unix-dir-no-slash", attrs=(stat.S_IFDIR | 0o755) << 16), b"")
        z.writestr(info("mac-dir", system=19, attrs=(stat.S_IFDIR | 0o755) << 16), b"")
        z.writestr(info("dos-dir", system=0, attrs=0x10), b"")
        z.writestr(info("fat-with-link-bits", system=0, attrs=(stat.S_IFLNK | 0o777) << 16), b"x")
        z.writestr(info("ntfs-with-dir-bits", system=11, attrs=(stat.S_IFDIR | 0o755) << 16), b"")
        z.writestr(info("slash-dir/", system=0, attrs=0), b"")


def make_duplicates(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr(info("UserData/a.txt"), b"one")
            z.writestr(info("UserData/a.txt"), b"two, longer")
            z.writestr(info("userdata/A.TXT"), b"three")


def make_forced_zip64(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("UserData/z1.txt", b"zip64 " * 1000), ("UserData/z2.txt", b"")):
            with z.open(info(name), "w", force_zip64=True) as w:
                w.write(data)
        z.comment = b"archive comment"


def make_many(path, count=70000):
    with zipfile.ZipFile(path, "w") as z:
        for i in range(count):
            z.writestr(info("UserData/many/%05d.txt" % i, method=zipfile.ZIP_STORED), b"%d" % i)


def make_empty(path):
    zipfile.ZipFile(path, "w").close()


def make_huge(path, mib=4097):
    """An archive past 4 GiB: one stored entry of zeros larger than 4 GiB,
    then a small entry whose local header lies beyond 4 GiB."""
    with open(path, "wb") as f:
        with zipfile.ZipFile(SparseWriter(f), "w") as z:
            with z.open(info("UserData/huge.bin", method=zipfile.ZIP_STORED), "w",
                        force_zip64=True) as w:
                for _ in range(mib):
                    w.write(ZERO)
            z.writestr(info("UserData/after.txt"), b"beyond four GiB")


def listing(path):
    with zipfile.ZipFile(path) as z:
        for zi in z.infolist():
            raw = zi.orig_filename.encode("utf-8" if zi.flag_bits & 0x800 else "cp437")
            unix = zi.create_system in (3, 19)
            kind = (zi.external_attr >> 16) & 0o170000
            if unix and kind == stat.S_IFLNK:
                mode = "symlink"
            elif raw.endswith(b"/") or zi.external_attr & 0x10 or (unix and kind == stat.S_IFDIR):
                mode = "dir"
            else:
                mode = "file"
            print("%s\t%d\t%s\t%08x" % (raw.hex(), zi.file_size, mode, zi.CRC))


def main(argv):
    if len(argv) >= 3 and argv[1] == "make":
        out = argv[2]
        os.makedirs(out, exist_ok=True)
        for name, make in (("basic", make_basic), ("modes", make_modes),
                           ("duplicates", make_duplicates), ("zip64-forced", make_forced_zip64),
                           ("many", make_many), ("empty", make_empty)):
            make(os.path.join(out, name + ".zip"))
        if "--huge" in argv:
            make_huge(os.path.join(out, "huge.zip"))
        return 0
    if len(argv) == 3 and argv[1] == "list":
        listing(argv[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
