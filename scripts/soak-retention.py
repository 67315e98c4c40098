#!/usr/bin/env python3
"""Soak of what the data folder keeps: versions published faster than
installs finish, with runs killed at random moments.

Usage: soak-retention.py CLIENT WORK_DIR [--versions N] [--runs N]
                         [--files N] [--file-kib N] [--kill-share F]
                         [--seconds S] [--seed N] [--limit R]

CLIENT is the native krv-client. The league is one copy package of FILES
files, served by the scripted test server (tests/support/http_test_server.py
--root), its archive slowed down so that a kill can land in a download. Each
run is -sync, -restore or -remove of the package, one in KILL_SHARE of them
killed (SIGKILL) after a random time; a new version (two files changed) is
published before about every third run. At the end one -sync that is not
killed brings the game folder up to date, and the script prints the data
folder's size against the pack's (the listed size of its files), and fails
when it is LIMIT times the pack or more.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import time
import urllib.request
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
YEAR = time.localtime().tm_year
PACKAGE = "soak-pack"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def folder_size(path):
    total = 0
    for dirpath, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(dirpath, name)).st_size
            except OSError:
                pass
    return total


def count(path, pred):
    n = 0
    for dirpath, dirs, files in os.walk(path):
        n += sum(1 for name in dirs + files if pred(dirpath, name))
    return n


class League:
    def __init__(self, work, files, size, rng):
        self.root = os.path.join(work, "league")
        self.rng = rng
        self.contents = {"UserData/Soak/file%03d.bin" % i: rng.randbytes(size)
                         for i in range(files)}
        self.version = 0
        info = os.path.join(work, "server.info")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests/support/http_test_server.py"), "--info",
             info, "--root", self.root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(600):
            if os.path.exists(info):
                break
            time.sleep(0.1)
        with open(info) as f:
            self.port = int(dict(line.strip().split("=", 1) for line in f)["http"])
        self.base = "http://127.0.0.1:%d" % self.port

    def pack_size(self):
        return sum(len(d) for d in self.contents.values())

    def publish(self, bps):
        """A new version with two files changed, its archive slowed to bps."""
        self.version += 1
        if self.version > 1:
            for rel in self.rng.sample(sorted(self.contents), 2):
                self.contents[rel] = self.rng.randbytes(len(self.contents[rel]))
        name = "packages/%s-%d.zip" % (PACKAGE, self.version)
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_STORED) as z:
            for rel, data in sorted(self.contents.items()):
                z.writestr(zipfile.ZipInfo(rel, date_time=(2024, 1, 1, 0, 0, 0)), data)
        os.replace(path + ".tmp", path)
        with open(path, "rb") as f:
            blob = f.read()
        manifest = {
            "format": 1, "updated": "%d-03-01" % YEAR,
            "championships": [{
                "id": "soak-%d" % YEAR, "name": "Soak %d" % YEAR, "packages": [{
                    "id": PACKAGE, "name": "Soak pack", "kind": "skinpack",
                    "version": str(self.version), "installMode": "copy",
                    "url": "%s/%s" % (self.base, name),
                    "archiveSha256": hashlib.sha256(blob).hexdigest(), "size": len(blob),
                    "files": [{"path": rel, "sha256": hashlib.sha256(d).hexdigest(),
                               "size": len(d)} for rel, d in sorted(self.contents.items())]}]}]}
        write(os.path.join(self.root, "manifest-v3.json.tmp"), json.dumps(manifest).encode())
        os.replace(os.path.join(self.root, "manifest-v3.json.tmp"),
                   os.path.join(self.root, "manifest-v3.json"))
        urllib.request.urlopen("%s/_rate?path=/%s&bps=%d" % (self.base, name, bps)).read()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("client")
    ap.add_argument("work")
    ap.add_argument("--versions", type=int, default=160)
    ap.add_argument("--runs", type=int, default=550)
    ap.add_argument("--files", type=int, default=46)
    ap.add_argument("--file-kib", type=int, default=512)
    ap.add_argument("--kill-share", type=float, default=0.2)
    ap.add_argument("--seconds", type=float, default=0,
                    help="stop starting runs after this long (0: no bound)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=float, default=3.0)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    shutil.rmtree(args.work, ignore_errors=True)
    game = os.path.join(args.work, "AMS2")
    data = os.path.join(args.work, "data")
    write(os.path.join(game, "AMS2.exe"), b"")
    os.makedirs(data)
    league = League(args.work, args.files, args.file_kib * 1024, rng)
    # Fast enough that most downloads finish, slow enough that a kill can
    # land in one.
    bps = max(league.pack_size() * 2, 256 << 10)
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"ams2Path": game, "manifestUrl": league.base + "/manifest-v3.json",
                   "autoCheck": True}, f)
    common = ["-yes", "-data", data]
    start = time.monotonic()
    runs = killed = 0
    try:
        league.publish(bps)
        while runs < args.runs:
            if args.seconds and time.monotonic() - start > args.seconds:
                break
            if league.version < args.versions and rng.random() < 0.34:
                league.publish(bps)
            action = rng.choices(["-sync", "-restore", "-remove"], [6, 2, 1])[0]
            argv = [args.client, action] + ([PACKAGE] if action != "-sync" else []) + common
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            runs += 1
            if rng.random() < args.kill_share:
                try:
                    proc.wait(timeout=rng.uniform(0.05, 0.8))
                except subprocess.TimeoutExpired:
                    proc.kill()
                    killed += 1
            proc.wait(timeout=300)
        # Not killed: the game folder comes up to date, the rules apply. A
        # stand-in AMS2.exe of another test on the machine makes every
        # client refuse for a while.
        for _ in range(20):
            final = subprocess.run([args.client, "-sync"] + common, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=300)
            if "Please close Automobilista 2 first" not in final.stderr:
                break
            time.sleep(3)
    finally:
        league.stop()
    pack = league.pack_size()
    size = folder_size(data)
    ratio = size / pack
    downloads = os.path.join(data, "Downloads")
    print("soak: %d runs (%d killed) over %d versions of a %.1f MiB pack in %.0f s"
          % (runs, killed, league.version, pack / 1048576, time.monotonic() - start))
    print("soak: data folder %.1f MiB = %.2f x the pack (Downloads %.1f MiB, Backups %.1f MiB; "
          "%d archives, %d stores, %d lock files, %d backup folders)"
          % (size / 1048576, ratio, folder_size(downloads) / 1048576,
             folder_size(os.path.join(data, "Backups")) / 1048576,
             count(downloads, lambda d, n: d == downloads and n.endswith(".zip")),
             count(downloads, lambda d, n: d == downloads and n.endswith("-files")),
             count(downloads, lambda d, n: d == downloads and n.endswith(".lock")),
             count(os.path.join(data, "Backups"),
                   lambda d, n: d == os.path.join(data, "Backups"))))
    ok = final.returncode == 0 and ratio < args.limit
    if final.returncode != 0:
        print("soak: the last -sync ended with %d: %s" % (final.returncode, final.stderr.strip()))
    print("soak: %d passed, %d failed" % (1 if ok else 0, 0 if ok else 1))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
