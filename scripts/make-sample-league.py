#!/usr/bin/env python3
"""Writes a sample league folder for local use of the client.

Usage: make-sample-league.py OUT_DIR PORT [--year YEAR]

The folder is served at http://127.0.0.1:PORT/ (scripts/run.sh and the
end-to-end test serve it with python3 -m http.server). It holds:

  manifest-v3.json         two championships of this year, one of last year
  packages/*.zip           the archive packages and the manual mod
  files/gt3-bop/...        a files-source package, folder by folder
  files/gt3-bop-update/... its linked update (also files-source)
  files/endu-rules/...     the endurance championship's files-source package
  preinstalled/...         game files that the sample AMS2 folder starts with:
                           the endurance helmets, already current
  icons/*.png              package icons (served over plain HTTP here;
                           the client takes icons only over HTTPS, so the
                           cards show the built-in badges)

Every digest and size in the manifest is computed from the written bytes.
"""
import argparse
import datetime
import hashlib
import json
import os
import shutil
import zipfile


def content(label, size):
    """Deterministic bytes of a given length for a sample file."""
    seed = hashlib.sha256(label.encode()).digest()
    out = bytearray()
    while len(out) < size:
        seed = hashlib.sha256(seed).digest()
        out += seed
    return bytes(out[:size])


def spec(path, data):
    return {"path": path, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def archive(out, name, files):
    """A ZIP whose layout mirrors the game folder; gives (url path, sha256, size)."""
    path = os.path.join(out, "packages", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for rel, data in files:
            info = zipfile.ZipInfo(rel, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    with open(path, "rb") as f:
        blob = f.read()
    return "packages/" + name, hashlib.sha256(blob).hexdigest(), len(blob)


def folder(out, name, files):
    for rel, data in files:
        write(os.path.join(out, "files", name, *rel.split("/")), data)
    return "files/" + name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("port", type=int)
    ap.add_argument("--year", type=int, default=datetime.date.today().year)
    args = ap.parse_args()
    out, base, year = args.out, "http://127.0.0.1:%d/" % args.port, args.year
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    liveries = "Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3"
    skins = [(f"{liveries}/krv_gt3_{n:02d}.dds", content(f"skin{n}", 40000 + n * 1000))
             for n in (7, 21, 44)]
    skins.append((f"{liveries}/livery.xml", b"<liveries>KRV GT3 Cup</liveries>\n"))
    skins_url, skins_sha, skins_size = archive(out, "gt3-skins-1.0.zip", skins)

    bop = [("UserData/KRV/bop_gt3.json", b'{"porsche": 1.00, "bmw": 0.98}\n'),
           ("UserData/KRV/rules.txt", content("rules", 5000))]
    bop_url = folder(out, "gt3-bop", bop)
    bop_update = [("UserData/KRV/bop_gt3.json", b'{"porsche": 1.01, "bmw": 0.97}\n')]
    bop_update_url = folder(out, "gt3-bop-update", bop_update)

    track = [("Tracks/Ostrel/ostrel.gmt", content("track", 60000))]
    track_url, track_sha, track_size = archive(out, "ostrel-ring-2.1.zip", track)

    # The endurance championship: an archive, a files-source package and one
    # that the sample game folder already holds (UPDATE ALL takes the first two).
    endu_liveries = "Vehicles/Textures/CustomLiveries/Overrides/KRV_ENDU"
    endu_skins = [(f"{endu_liveries}/krv_endu_{n:02d}.dds", content(f"endu{n}", 200000 + n * 500))
                  for n in (3, 12)]
    endu_skins_url, endu_skins_sha, endu_skins_size = archive(
        out, "endurance-liveries-1.0.zip", endu_skins)
    endu_rules = [("UserData/KRV/endurance_rules.txt", b"Six hours. Two drivers. No refuelling "
                                                       b"under yellow.\n")]
    endu_rules_url = folder(out, "endu-rules", endu_rules)
    helmets = [("UserData/KRV/helmets.json", b'{"helmets": ["red", "black"]}\n')]
    helmets_url, helmets_sha, helmets_size = archive(out, "endurance-helmets-1.0.zip", helmets)
    for rel, data in helmets:
        write(os.path.join(out, "preinstalled", *rel.split("/")), data)

    old = [("UserData/KRV/old_season.txt", b"last year\n")]
    old_url, old_sha, old_size = archive(out, "gt3-old-1.0.zip", old)

    icons = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "static",
                         "icons")
    os.makedirs(os.path.join(out, "icons"))
    for kind in ("skinpack", "patch", "mod"):
        shutil.copy(os.path.join(icons, kind + ".png"), os.path.join(out, "icons", kind + ".png"))

    manifest = {
        "format": 1,
        "updated": "%d-03-01" % year,
        "client": {"latestVersion": "1.0.3"},
        "championships": [
            {"id": "gt3-%d" % year, "name": "Korvane GT3 Cup %d" % year,
             "season": "Season %d" % year, "packages": [
                {"id": "gt3-skins", "name": "GT3 Livery Pack", "kind": "skinpack",
                 "version": "1.0", "installMode": "copy", "url": base + skins_url,
                 "archiveSha256": skins_sha, "size": skins_size,
                 "files": [spec(p, d) for p, d in skins]},
                {"source": "files", "id": "gt3-bop", "name": "Balance of Performance",
                 "kind": "patch", "version": "3", "installMode": "copy",
                 "url": base + bop_url + "/", "archiveSha256": "",
                 "size": sum(len(d) for _, d in bop), "files": [spec(p, d) for p, d in bop]},
                {"basePackageId": "gt3-bop", "source": "files", "id": "gt3-bop-update",
                 "name": "BoP Update Round 2", "kind": "patch", "version": "3.1",
                 "installMode": "copy", "url": base + bop_update_url, "archiveSha256": "",
                 "size": sum(len(d) for _, d in bop_update),
                 "files": [spec(p, d) for p, d in bop_update]},
                {"id": "ostrel-ring", "name": "Track: Ostrel Ring", "kind": "mod",
                 "version": "2.1", "installMode": "manual", "url": base + track_url,
                 "archiveSha256": track_sha, "size": track_size,
                 "files": [spec(p, d) for p, d in track]},
            ]},
            {"id": "endurance-%d" % year, "name": "Korvane Endurance %d" % year,
             "season": "Season %d" % year, "packages": [
                {"id": "endu-liveries", "name": "Endurance Livery Pack", "kind": "skinpack",
                 "version": "1.0", "installMode": "copy", "url": base + endu_skins_url,
                 "archiveSha256": endu_skins_sha, "size": endu_skins_size,
                 "files": [spec(p, d) for p, d in endu_skins]},
                {"source": "files", "id": "endu-rules", "name": "Endurance Rules",
                 "kind": "patch", "version": "1", "installMode": "copy",
                 "url": base + endu_rules_url + "/", "archiveSha256": "",
                 "size": sum(len(d) for _, d in endu_rules),
                 "files": [spec(p, d) for p, d in endu_rules]},
                {"id": "endu-helmets", "name": "Endurance Helmets", "kind": "skinpack",
                 "version": "1.0", "installMode": "copy", "url": base + helmets_url,
                 "archiveSha256": helmets_sha, "size": helmets_size,
                 "files": [spec(p, d) for p, d in helmets]},
            ]},
            {"id": "gt3-%d" % (year - 1), "name": "Korvane GT3 Cup %d" % (year - 1),
             "packages": [
                {"id": "gt3-old", "name": "Last Season Pack", "kind": "skinpack",
                 "version": "1.0", "installMode": "copy", "url": base + old_url,
                 "archiveSha256": old_sha, "size": old_size,
                 "files": [spec(p, d) for p, d in old]},
            ]},
        ],
    }
    with open(os.path.join(out, "manifest-v3.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
