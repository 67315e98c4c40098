#!/usr/bin/env python3
"""Fixtures for the black-box tests of the package descriptor tool.

  fixtures.py DIR      writes archives and folders into DIR, and into DIR/expect
                       the exact standard output expected for the successful
                       cases (the JSON text and one line feed)

The expected JSON is computed here, independently of the client: hashes with
hashlib, contents with zipfile, and the writing rules (two-space indentation,
"key": value, <, > and & escaped as \\u003c, \\u003e and \\u0026).
"""
import hashlib
import json
import os
import stat
import sys
import warnings
import zipfile

URL = "https://example.com/p.zip"
FOLDER_URL = "https://example.com/files/"


def dumps(obj):
    text = json.dumps(obj, indent=2, ensure_ascii=False)
    for ch, esc in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                    ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(ch, esc)
    return text


def sha(data):
    return hashlib.sha256(data).hexdigest()


def spec(path, data):
    f = {"path": path, "sha256": sha(data)}
    if data:
        f["size"] = len(data)
    return f


def package(pid, name, version, mode, url, archive_sha, size, files, source="", kind="skinpack"):
    p = {}
    if source:
        p["source"] = source
    p.update({"id": pid, "name": name, "kind": kind, "version": version, "installMode": mode,
              "url": url, "archiveSha256": archive_sha})
    if size:
        p["size"] = size
    p["files"] = files
    return p


def zinfo(name, method=zipfile.ZIP_DEFLATED, attrs=0o100644 << 16):
    zi = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
    zi.create_system = 3
    zi.external_attr = attrs
    zi.compress_type = method
    return zi


def write_zip(path, entries):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(path, "w") as z:
            for e in entries:
                name, data = e[0], e[1]
                z.writestr(zinfo(name, *e[2:]), data)


def expect_zip(out, case, path, mode, name, keep):
    """The description of an archive: every file entry that `keep` accepts."""
    raw = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        files = [spec(i.filename, z.read(i)) for i in z.infolist()
                 if not i.filename.endswith("/") and keep(i.filename)]
    pkg = package("pkg-1", name, "1.0", mode, URL, sha(raw), len(raw), files)
    write(os.path.join(out, "expect", case + ".json"), dumps(pkg) + "\n")


def make_tree(root, files):
    for rel, data in files.items():
        full = os.path.join(root, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        write(full, data)


def walk(root):
    """Files below root in the tool's order: depth-first, byte order of names."""
    out = []
    for name in sorted(os.listdir(os.fsencode(root))):
        full = os.path.join(os.fsencode(root), name)
        if os.path.isdir(full):
            out += [name.decode() + "/" + rel for rel in walk(full)]
        else:
            out.append(name.decode())
    return out


def expect_folder(out, case, root, mode, keep):
    files = [spec(rel, open(os.path.join(root, rel), "rb").read()) for rel in walk(root) if keep(rel)]
    pkg = package("pkg-1", "Folder Pack", "2.0", mode, FOLDER_URL, "",
                  sum(f.get("size", 0) for f in files), files, source="files")
    write(os.path.join(out, "expect", case + ".json"), dumps(pkg) + "\n")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


MANUAL_TOPS = ("vehicles/", "userdata/", "tracks/", "mods/", "pakfiles/", "data/")


def manual(name):
    # A manual package lists the files under the folders a manual install
    # fills; the tool names the others it leaves out.
    return name.lower().startswith(MANUAL_TOPS)


def main(out):
    os.makedirs(os.path.join(out, "expect"), exist_ok=True)
    # A copy-mode archive: directory entries, deflated and stored files, an
    # empty file, an ampersand in a name.
    write_zip(os.path.join(out, "pkg.zip"), [
        ("UserData/", b""),
        ("UserData/a & b.txt", b"hello\n" * 50),
        ("Vehicles/Textures/CustomLiveries/car/skin.dds", bytes(range(256)) * 40,
         zipfile.ZIP_STORED),
        ("UserData/empty.txt", b""),
        ("UserData/dir-by-mode", b"", zipfile.ZIP_STORED, (stat.S_IFDIR | 0o755) << 16),
    ])
    expect_zip(out, "pkg", os.path.join(out, "pkg.zip"), "copy", "Skins & <Co>",
               lambda n: n != "UserData/dir-by-mode")
    # Copy versus manual on the same archive.
    write_zip(os.path.join(out, "mixed.zip"), [
        ("UserData/x.txt", b"x"),
        ("readme.txt", b"read me"),
        ("Tracks/", b""),
        ("Tracks/t.txt", b"track"),
        ("other/o.txt", b"other"),
    ])
    expect_zip(out, "mixed-manual", os.path.join(out, "mixed.zip"), "manual", "Mixed", manual)
    write_zip(os.path.join(out, "onlydirs.zip"), [("UserData/", b""), ("other/", b"")])
    write_zip(os.path.join(out, "reserved.zip"), [("Tracks/t.txt", b"t"), ("Tracks/aux.dat", b"x")])
    write_zip(os.path.join(out, "case.zip"), [("UserData/A.txt", b"1"), ("userdata/a.txt", b"2")])
    write_zip(os.path.join(out, "link.zip"), [
        ("UserData/a.txt", b"a"),
        ("UserData/l", b"a.txt", zipfile.ZIP_STORED, (stat.S_IFLNK | 0o777) << 16)])
    # A damaged archive: the second entry's content no longer matches its CRC-32.
    write_zip(os.path.join(out, "badcrc.zip"), [("UserData/ok.txt", b"fine"),
                                                ("UserData/bad.txt", b"abcdef", zipfile.ZIP_STORED)])
    raw = bytearray(open(os.path.join(out, "badcrc.zip"), "rb").read())
    raw[raw.index(b"abcdef")] = ord("X")
    write(os.path.join(out, "badcrc.zip"), bytes(raw))
    # Archive size limit: sparse files of exactly 12 GiB and one byte more.
    for name, size in (("exact.zip", 12884901888), ("over.zip", 12884901889)):
        with open(os.path.join(out, name), "wb") as f:
            f.truncate(size)

    # Folders. Byte order puts capitals first: Vehicles before data.
    tree = {
        "UserData/a.txt": "a", "UserData/b/c.txt": "c", "UserData/empty.txt": "",
        "UserData/a & b.txt": "amp", "Vehicles/Textures/CustomLiveries/s.dds": "dds",
    }
    make_tree(os.path.join(out, "folder-copy"), tree)
    expect_folder(out, "folder-copy", os.path.join(out, "folder-copy"), "copy", lambda r: True)
    make_tree(os.path.join(out, "folder-manual"),
              dict(tree, **{"data/d.txt": "d", "readme.txt": "skip", "Other/o.txt": "skip"}))
    expect_folder(out, "folder-manual", os.path.join(out, "folder-manual"), "manual", manual)
    make_tree(os.path.join(out, "folder-readme"), dict(tree, **{"readme.txt": "r"}))
    make_tree(os.path.join(out, "folder-link"), {"UserData/a.txt": "a", "other/x.txt": "x"})
    os.symlink("../UserData/a.txt", os.path.join(out, "folder-link", "other", "link"))
    make_tree(os.path.join(out, "folder-fifo"), {"UserData/a.txt": "a"})
    os.mkfifo(os.path.join(out, "folder-fifo", "UserData", "pipe"))
    os.makedirs(os.path.join(out, "folder-none", "other"), exist_ok=True)
    make_tree(os.path.join(out, "into-update"),
              {"Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3/krv_gt3_07.dds": "new"})
    make_tree(os.path.join(out, "into-bop"), {"UserData/KRV/bop_gt3.json": "{\"round\": 3}"})
    for name, count in (("folder-25000", 25000), ("folder-25001", 25001)):
        d = os.path.join(out, name, "UserData", "n")
        os.makedirs(d)
        for i in range(count):
            open(os.path.join(d, "%05d" % i), "wb").close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
