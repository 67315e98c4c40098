#!/usr/bin/env python3
"""Black-box tests of the drivers' command line (-status, -sync, -verify).

Usage: driver_cli.py BUILD_DIR [native] [windows]

Runs the built programs, krv-client natively and KRV-Client.exe under Wine
(the Wine prefix and server come from the environment), against the sample
league (scripts/make-sample-league.py) served by the scripted test server
(tests/support/http_test_server.py --root), whose /_stats counts the bytes
each file was served and whose /_rate slows one file down. Prints one
"FAILED: ..." line per failed check and ends with
"driver-cli: N passed, M failed".
"""
import fcntl
import hashlib
import json
import os
import shlex
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import urllib.request
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
YEAR = time.localtime().tm_year
GT3, ENDU = "gt3-%d" % YEAR, "endurance-%d" % YEAR
SKINS_ZIP = "/packages/gt3-skins-1.0.zip"
LIVERY_XML = "Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3/livery.xml"
ONE_LINE = "one line on standard error"
with open(os.path.join(ROOT, "CMakeLists.txt")) as _f:
    VERSION = next(line.split()[1] for line in _f if line.startswith("set(KRV_VERSION "))


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, label, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAILED: driver-cli: %s%s" % (label, (": " + detail) if detail else ""),
                  flush=True)
        return ok

    def equal(self, label, want, got):
        return self.check(label, want == got, "expected %r, got %r" % (want, got))


class Server:
    def __init__(self, work):
        self.league = os.path.join(work, "league")
        info = os.path.join(work, "server.info")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests/support/http_test_server.py"), "--info",
             info, "--root", self.league], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The server writes its info file once it listens: up to a minute on
        # a machine busy with builds.
        for _ in range(600):
            if os.path.exists(info):
                break
            time.sleep(0.1)
        with open(info) as f:
            self.port = int(dict(line.strip().split("=", 1) for line in f)["http"])
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts/make-sample-league.py"),
                        self.league, str(self.port)], check=True)
        self.manifest = "http://127.0.0.1:%d/manifest-v3.json" % self.port
        with open(os.path.join(self.league, "manifest-v3.json")) as f:
            self.packages = {p["id"]: p for c in json.load(f)["championships"]
                             for p in c["packages"]}

    def get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path)) as r:
            return r.read().decode()

    def served(self, path):
        """(requests, bytes) served so far for a path."""
        fields = dict(kv.split("=") for kv in self.get("/_stats?path=" + path).split())
        return int(fields["requests"]), int(fields["bytes"])

    def rate(self, path, bps):
        self.get("/_rate?path=%s&bps=%d" % (path, bps))

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Client:
    """One build of the program, with paths as it sees them. Its output goes
    to files, not pipes: under Wine a helper process that a program starts
    (the desktop process) may keep a pipe open long after the program ended."""

    def __init__(self, kind, build, work):
        self.kind = kind
        self.out = os.path.join(work, kind + ".stdout")
        self.err = os.path.join(work, kind + ".stderr")
        if kind == "native":
            self.argv = [os.path.join(build, "native/krv-client")]
        else:
            self.argv = ["wine", os.path.join(build, "windows/KRV-Client.exe")]

    def path(self, p):
        return p if self.kind == "native" else "Z:" + p.replace("/", "\\")

    def start(self, args, env=None, console=False):
        argv = self.argv + args
        if console and self.kind == "windows":
            # Started from a console, as from cmd.exe: the program joins it,
            # and only then does Wine turn a SIGINT into its Ctrl+C.
            argv = ["wine", "cmd", "/c", self.path(self.argv[1])] + args
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    env=env)

    def interrupt(self, proc, marker):
        """Ctrl+C to the program started with start(console=True), whose
        command line holds marker."""
        if self.kind == "native":
            proc.send_signal(signal.SIGINT)
            return
        exe = self.path(self.argv[1])
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read().decode("utf-8", "replace")
            except (OSError, ValueError):
                continue
            if cmdline.startswith(exe) and marker in cmdline:
                os.kill(int(pid), signal.SIGINT)

    def output(self):
        with open(self.out, "rb") as out, open(self.err, "rb") as err:
            return out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def run(self, args, env=None, timeout=120):
        proc = self.start(args, env)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        return (proc.returncode,) + self.output()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(*roots):
    """Every file and folder below the roots with its size and content digest."""
    out = {}
    for root in roots:
        for dirpath, dirs, files in os.walk(root):
            for d in dirs:
                out[os.path.join(dirpath, d)] = "dir"
            for name in files:
                p = os.path.join(dirpath, name)
                with open(p, "rb") as f:
                    out[p] = hashlib.sha256(f.read()).hexdigest()
    return out


def driver_tree(s):
    """tree() of the setup's folders without the data folder's scan cache:
    a scan, even the refresh of a command that then changes nothing, may
    leave what it learned there (whether it does depends on how fast the
    files settle), and a cache is no change the driver can see; nor is the
    empty file whose lock the cache's writers take turns with."""
    out = tree(s.dir)
    out.pop(os.path.join(s.data, "scan-cache.bin"), None)
    out.pop(os.path.join(s.data, "scan-cache.lock"), None)
    return out


class Setup:
    """A game folder as the demo's (an older livery, the current helmets) and
    a data folder whose config.json points at the league."""

    def __init__(self, client, server, work, name, game_path=None, manifest=None):
        self.dir = os.path.join(work, client.kind, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.game = os.path.join(self.dir, "AMS2")
        self.data = os.path.join(self.dir, "data")
        os.makedirs(self.data)
        write(os.path.join(self.game, "AMS2.exe"), b"")
        write(os.path.join(self.game, LIVERY_XML), b"<liveries>last season</liveries>\n")
        shutil.copytree(os.path.join(server.league, "preinstalled"), self.game, dirs_exist_ok=True)
        config = {"ams2Path": client.path(self.game) if game_path is None else game_path,
                  "manifestUrl": manifest or server.manifest, "autoCheck": True}
        with open(os.path.join(self.data, "config.json"), "w") as f:
            json.dump(config, f)
        self.args = ["-data", client.path(self.data)]


def packages_of(doc):
    return {p["id"]: p for c in doc["championships"] for p in c["packages"]}


def status_json(t, label, client, args):
    rc, out, err = client.run(["-status", "-json"] + args)
    try:
        return rc, json.loads(out), err
    except ValueError as e:
        t.check(label + ": -status -json prints one JSON document", False, "%s: %r" % (e, out))
        return rc, {"championships": []}, err


def test_status(t, client, server, work):
    s = Setup(client, server, work, "status")
    label = client.kind + ": -status -json"
    rc, doc, err = status_json(t, label, client, s.args)
    t.equal(label + ": exit status while packages need action", 10, rc)
    t.equal(label + ": championships of this year in manifest order",
            [GT3, ENDU], [c["id"] for c in doc["championships"]])
    t.equal(label + ": game folder", client.path(s.game), doc.get("gameFolder"))
    pkgs = packages_of(doc)
    skins = pkgs.get("gt3-skins", {})
    t.equal(label + ": fields of a package",
            ["id", "name", "version", "source", "installMode", "status", "present", "total",
             "invalid", "missing", "downloaded", "installedVersion", "listedVersion",
             "bytesToFetch", "partBytes"], list(skins))
    t.equal(label + ": an outdated archive package",
            ("GT3 Livery Pack", "1.0", "zip", "copy", "outdated", 1, 4, [LIVERY_XML], 3, False),
            (skins.get("name"), skins.get("version"), skins.get("source"),
             skins.get("installMode"), skins.get("status"), skins.get("present"),
             skins.get("total"), skins.get("invalid"), len(skins.get("missing", [])),
             skins.get("downloaded")))
    bop = pkgs.get("gt3-bop", {})
    t.equal(label + ": a missing files-source package", ("files", "missing", 0, 2, []),
            (bop.get("source"), bop.get("status"), bop.get("present"), bop.get("total"),
             bop.get("invalid")))
    track = pkgs.get("ostrel-ring", {})
    t.equal(label + ": a manual package", ("manual", "missing"),
            (track.get("installMode"), track.get("status")))
    helmets = pkgs.get("endu-helmets", {})
    t.equal(label + ": a current package", ("ok", 1, 1, [], []),
            (helmets.get("status"), helmets.get("present"), helmets.get("total"),
             helmets.get("invalid"), helmets.get("missing")))

    label = client.kind + ": -status"
    rc, out, err = client.run(["-status"] + s.args)
    t.equal(label + ": exit status", 10, rc)
    lines = out.splitlines()
    t.check(label + ": a line per package",
            any(line.split()[:4] == ["GT3", "Livery", "Pack", "1.0"] and "outdated" in line and
                "1/4 files" in line and "not downloaded" in line for line in lines), out)
    t.equal(label + ": summary line", "7 packages: 1 ok, 5 to update, 1 manual",
            lines[-1] if lines else "")
    t.check(label + ": the sizes of Downloads and Backups under the game folder",
            len(lines) > 1 and lines[1].startswith("Storage: downloads ") and
            ", backups " in lines[1], out)

    label = client.kind + ": -verify"
    rc, out, err = client.run(["-verify", "-championship", GT3] + s.args)
    t.equal(label + ": exit status", 10, rc)
    t.check(label + ": names the file that differs", "    differs  " + LIVERY_XML in out, out)
    t.check(label + ": names a missing file",
            "    missing  Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3/krv_gt3_07.dds"
            in out, out)
    t.check(label + ": only the chosen championship", "Endurance" not in out, out)

    # Unusable game folder and unreachable server: errors, exit status 1.
    bad = Setup(client, server, work, "nogame", game_path=client.path(os.path.join(work, "nowhere")))
    label = client.kind + ": -status -json without a game folder"
    rc, doc, err = status_json(t, label, client, bad.args)
    t.equal(label + ": exit status", 1, rc)
    t.equal(label + ": every package unknown", {"unknown"},
            {p["status"] for p in packages_of(doc).values()})
    t.equal(label + ": the folder check's text",
            "Neither AMS2.exe nor AMS2AVX.exe was found in this folder\n", err)
    rc, out, err = client.run(["-sync", "-yes"] + bad.args)
    t.equal(client.kind + ": -sync without a game folder: told before any plan",
            (1, "", "Neither AMS2.exe nor AMS2AVX.exe was found in this folder\n"), (rc, out, err))
    off = Setup(client, server, work, "offline", manifest="http://127.0.0.1:9/manifest-v3.json")
    rc, out, err = client.run(["-status"] + off.args)
    label = client.kind + ": -status with the server unreachable"
    t.equal(label + ": exit status", 1, rc)
    t.check(label + ": " + ONE_LINE, err.startswith("Update server: ") and err.count("\n") == 1,
            err)


def plant_wrong_digests(path):
    """Gives every entry of a scan cache file a wrong digest, keeping the file
    intact (its trailing SHA-256 made right again); the number of entries."""
    with open(path, "rb") as f:
        body = bytearray(f.read()[:-32])
    at = 8 + 4 + 8  # magic, version, time written
    at += 4 + struct.unpack_from("<I", body, at)[0]  # the game folder
    count = struct.unpack_from("<I", body, at)[0]
    at += 4
    for _ in range(count):
        at += 2 + struct.unpack_from("<H", body, at)[0] + 6 * 8  # key, stamp
        body[at:at + 32] = bytes(32)
        at += 32
    with open(path, "wb") as f:
        f.write(bytes(body) + hashlib.sha256(bytes(body)).digest())
    return count


def test_full_check(t, client, server, work):
    """-status takes digests from the scan cache; -verify reads every file
    whatever the cache holds, and writes it anew."""
    s = Setup(client, server, work, "fullcheck")
    # Files whose times are this fresh are not remembered (a change within
    # the same clock tick could leave them as they are).
    time.sleep(0.5)
    label = client.kind + ": the scan cache"

    def helmets():
        doc = status_json(t, label, client, s.args)[1]
        return packages_of(doc).get("endu-helmets", {}).get("status")

    t.equal(label + ": the current package", "ok", helmets())
    cache = os.path.join(s.data, "scan-cache.bin")
    if not t.check(label + ": written by -status", os.path.exists(cache)):
        return
    t.check(label + ": remembers files", plant_wrong_digests(cache) > 0)
    t.equal(label + ": -status trusts a wrong entry", "outdated", helmets())
    rc, out, err = client.run(["-verify", "-json"] + s.args)
    try:
        verified = packages_of(json.loads(out)).get("endu-helmets", {}).get("status")
    except ValueError:
        verified = out + err
    t.equal(label + ": -verify reads the file again", "ok", verified)
    t.equal(label + ": and corrects the cache", "ok", helmets())


def test_bad_input(t, client, server, work):
    s = Setup(client, server, work, "bad")
    before = driver_tree(s)
    a_file = os.path.join(s.dir, "a-file")
    write(a_file, b"x")
    cases = [
        ("an unknown option", ["-status", "-bogus"], 2),
        ("two commands", ["-status", "-sync"], 2),
        ("-json with -sync", ["-sync", "-json", "-yes"], 2),
        ("a stray argument", ["-verify", "now"], 2),
        ("an unknown championship", ["-status", "-championship", "nope"], 2),
        ("-sync without -yes and without a terminal", ["-sync"], 2),
        ("-data naming a file", ["-status", "-data", client.path(a_file)], 1),
        ("-data naming no folder",
         ["-status", "-data", client.path(os.path.join(s.dir, "absent"))], 1),
    ]
    if client.kind == "native":
        cases.append(("-data naming a folder nobody may write", ["-status", "-data", "/proc/1"], 1))
    for name, args, want in cases:
        label = "%s: %s" % (client.kind, name)
        data = [] if "-data" in args else s.args
        rc, out, err = client.run(args + data)
        t.equal(label + ": exit status", want, rc)
        t.check(label + ": " + ONE_LINE, err.count("\n") == 1 and err.endswith("\n"), repr(err))
    os.remove(a_file)
    # An empty package id names no package, and opens no window either.
    rc, out, err = client.run(["-restore", ""] + s.args)
    t.equal(client.kind + ": -restore with an empty id", (2, "-restore needs a package id\n"),
            (rc, err))
    # An unknown championship is known only after the refresh, whose scan
    # may leave what it learned in the scan cache.
    t.equal(client.kind + ": refused commands change nothing", before, driver_tree(s))
    if client.kind == "native":
        rc, out, err = client.run(["-status", "-championship", "caf\udce9"] + s.args)
        t.equal("native: a non-UTF-8 argument is refused", 2, rc)
        t.equal("native: the refusal names it", 'argument is not valid UTF-8: "caf\\xe9"\n', err)


# The byte the clients lock in install.lock (fs.h: File::kLockOffset).
LOCK_OFFSET = 1 << 40


def hold_lock(path):
    # A record lock of the byte, as another client holds it: a Linux client
    # takes it with fcntl, and Wine takes a Windows client's LockFileEx on
    # the same byte of the file as a record lock too.
    f = open(path, "a")
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, LOCK_OFFSET, os.SEEK_SET)
    return f.close


def test_sync(t, client, server, work):
    s = Setup(client, server, work, "sync")
    pk = server.packages

    # Another client installing: the window's refusal, nothing changed.
    lock = os.path.join(s.data, "install.lock")
    release = hold_lock(lock)
    before = tree(s.game)
    try:
        rc, out, err = client.run(["-sync", "-yes"] + s.args)
    finally:
        release()
    label = client.kind + ": -sync while another client installs"
    t.equal(label + ": exit status", 1, rc)
    t.equal(label + ": the window's refusal",
            "Another KRV Client is installing a package right now\n", err)
    t.equal(label + ": nothing changed", before, tree(s.game))

    # On a terminal it asks; a no changes nothing (native: script(1), from
    # bsdutils, lends the program a terminal).
    if client.kind == "native" and not shutil.which("script"):
        t.check("native: -sync on a terminal answered no", False,
                "script(1) is missing: scripts/deps.sh installs it (bsdutils)")
    elif client.kind == "native":
        label = "native: -sync on a terminal answered no"
        before = driver_tree(s)
        command = " ".join([client.argv[0], "-sync", "-championship", ENDU] + s.args)
        p = subprocess.run(["script", "-qec", command, "/dev/null"], input=b"n\n",
                           capture_output=True, timeout=120)
        shown = p.stdout.decode("utf-8", "replace")
        t.equal(label + ": exit status", 1, p.returncode)
        t.check(label + ": shows the plan and asks",
                "2 packages, " in shown and "Go ahead? [y/N] " in shown, shown)
        t.check(label + ": says so", "Nothing changed." in shown, shown)
        t.equal(label + ": nothing changed", before, driver_tree(s))

    # The endurance championship: an archive, a files-source package and a
    # current one; only the first two are fetched, once.
    label = client.kind + ": -sync -yes of the endurance championship"
    paths = {"/packages/endurance-liveries-1.0.zip": pk["endu-liveries"]["size"],
             "/files/endu-rules/UserData/KRV/endurance_rules.txt": pk["endu-rules"]["size"],
             "/packages/endurance-helmets-1.0.zip": 0}
    served = {p: server.served(p) for p in paths}
    before_endu = tree(s.game)
    rc, out, err = client.run(["-sync", "-yes", "-championship", ENDU] + s.args)
    t.equal(label + ": exit status", 0, rc)
    after_endu = tree(s.game)
    t.equal(label + ": quiet on standard error", "", err)
    for p, size in paths.items():
        now = server.served(p)
        t.equal(label + ": fetched " + p, (1 if size else 0, size),
                (now[0] - served[p][0], now[1] - served[p][1]))
    t.check(label + ": the plan", "2 packages, " in out and "Endurance Rules 1: download" in out,
            out)
    t.check(label + ": progress lines", "[1/2] Endurance Livery Pack: download" in out, out)
    rc, doc, err = status_json(t, label, client, ["-championship", ENDU] + s.args)
    t.equal(label + ": afterwards every package ok (exit 0)", 0, rc)
    t.equal(label + ": afterwards", {"ok"}, {p["status"] for p in packages_of(doc).values()})
    served = {p: server.served(p) for p in paths}
    rc, out, err = client.run(["-sync", "-yes", "-championship", ENDU] + s.args)
    t.equal(label + ": again: nothing to do", (0, "Everything is up to date.\n"), (rc, out))
    t.equal(label + ": again: nothing fetched", served, {p: server.served(p) for p in paths})

    # Ctrl+C during a slow download: exit 130, the part kept, the game
    # folder untouched; the next -sync goes on from the part.
    label = client.kind + ": Ctrl+C during a download"
    size = pk["gt3-skins"]["size"]
    first = server.served(SKINS_ZIP)
    server.rate(SKINS_ZIP, max(size // 8, 4096))
    before = tree(s.game)
    proc = client.start(["-sync", "-yes", "-championship", GT3] + s.args, console=True)
    try:
        deadline = time.time() + 60
        while time.time() < deadline and proc.poll() is None:
            if "[1/4] GT3 Livery Pack: download 2" in client.output()[0]:
                break
            time.sleep(0.05)
        client.interrupt(proc, client.path(s.data))
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.rate(SKINS_ZIP, 0)
    out, err = client.output()
    t.equal(label + ": exit status", 130, proc.returncode)
    t.check(label + ": says so",
            "Cancelled during the download of GT3 Livery Pack: what was fetched is kept" in err,
            out + err)
    t.check(label + ": the part is kept",
            os.path.exists(os.path.join(s.data, "Downloads", "gt3-skins@1.0.zip.part")))
    t.equal(label + ": the game folder is untouched", before, tree(s.game))

    # The record lies where an older client kept it, beside the part: the
    # plan counts the kept bytes all the same, and the download resumes.
    label = client.kind + ": -sync -yes after Ctrl+C"
    os.replace(os.path.join(s.data, ".download-state", "gt3-skins@1.0.zip.resume"),
               os.path.join(s.data, "Downloads", "gt3-skins@1.0.zip.resume"))
    rc, out, err = client.run(["-sync", "-yes", "-championship", GT3] + s.args)
    t.equal(label + ": exit status", 0, rc)
    planned = re.search(r"GT3 Livery Pack 1\.0: download [0-9.]+ (?:B|KB|MB|GB), "
                        r"([0-9.]+) (B|KB|MB|GB) of it kept, install", out)
    scale = {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3}
    t.check(label + ": the plan counts the kept part",
            planned is not None and float(planned.group(1)) * scale[planned.group(2)] > size * 0.05,
            out)
    now = server.served(SKINS_ZIP)
    sent = now[1] - first[1]
    t.check(label + ": resumes (bytes served well under twice the archive)",
            size <= sent < size * 3 // 2, "%d bytes served for an archive of %d" % (sent, size))
    t.check(label + ": names the manual package left for the driver",
            "Track: Ostrel Ring 2.1: This mod requires manual installation through AMS2 Content "
            "Manager" in out, out)
    rc, doc, err = status_json(t, label, client, s.args)
    t.equal(label + ": every copy package ok afterwards (exit 0)", 0, rc)
    with open(os.path.join(s.game, LIVERY_XML), "rb") as f:
        t.equal(label + ": the livery installed", b"<liveries>KRV GT3 Cup</liveries>\n", f.read())

    # -restore and -remove put back what the endurance sync changed.
    changed = sorted(p for p in set(before_endu) | set(after_endu)
                     if before_endu.get(p) != after_endu.get(p))
    t.check(client.kind + ": the endurance sync changed files", len(changed) > 0, changed)

    def endu_files():
        now = tree(s.game)
        return {p: now.get(p) for p in changed}

    label = client.kind + ": -restore without -yes and without a terminal"
    rc, out, err = client.run(["-restore", "endu-rules"] + s.args)
    t.equal(label, (2, "-restore asks before it changes anything: run it on a terminal, or add "
                       "-yes\n"), (rc, err))
    label = client.kind + ": -remove of a package never installed"
    rc, out, err = client.run(["-remove", "no-such-package", "-yes"] + s.args)
    t.equal(label, (1, "No recorded install of no-such-package\n"), (rc, err))
    t.equal(label + ": nothing changed", {p: after_endu.get(p) for p in changed}, endu_files())

    label = client.kind + ": -restore while another client installs"
    release = hold_lock(lock)
    try:
        rc, out, err = client.run(["-restore", "endu-rules", "-yes"] + s.args)
    finally:
        release()
    t.equal(label + ": the window's refusal, before any job starts",
            (1, "", "Another KRV Client is installing a package right now\n"), (rc, out, err))
    t.equal(label + ": nothing changed", {p: after_endu.get(p) for p in changed}, endu_files())

    label = client.kind + ": -restore endu-rules -yes, then -remove endu-liveries -yes"
    rc, out, err = client.run(["-restore", "endu-rules", "-yes"] + s.args)
    t.check(label + ": restore exit status 0", rc == 0, "%d: %s%s" % (rc, out, err))
    # Its only install added every file it wrote: there was no previous
    # version to put back.
    t.check(label + ": restore says what it did",
            out.endswith("Endurance Rules %s was undone: the files the install added were "
                          "removed.\n" % server.packages["endu-rules"]["version"]), out)
    rc, out, err = client.run(["-remove", "endu-liveries", "-yes"] + s.args)
    t.check(label + ": remove exit status 0", rc == 0, "%d: %s%s" % (rc, out, err))
    t.check(label + ": remove says what it did",
            out.endswith("Endurance Livery Pack was removed: the game folder holds what it held "
                         "before it.\n"), out)
    t.equal(label + ": the game folder holds what it held before the sync",
            {p: before_endu.get(p) for p in changed}, endu_files())
    rc, doc, err = status_json(t, label, client, ["-championship", ENDU] + s.args)
    t.equal(label + ": -status sees it (exit 10)", 10, rc)

    # A reader that goes away (`| head -1`) ends no install: the command
    # goes on, says so on standard error and ends with its own status.
    if client.kind == "native":
        label = "native: -sync -yes | head -1"
        proc = subprocess.Popen([client.argv[0], "-sync", "-yes", "-championship", ENDU] + s.args,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.readline()
        proc.stdout.close()
        err = proc.stderr.read().decode("utf-8", "replace")
        rc = proc.wait(timeout=120)
        t.equal(label + ": exit status", 0, rc)
        t.check(label + ": says the output was closed",
                "Standard output was closed; the command goes on." in err, err)
        rc, doc, err = status_json(t, label, client, ["-championship", ENDU] + s.args)
        t.equal(label + ": every package installed (exit 0)", 0, rc)

        # A command that changes nothing simply ends when its reader has
        # gone, without the note, whether SIGPIPE reaches it or it was
        # started with the signal ignored (the write then fails).
        for ignored in (False, True):
            for command in (["-status"], ["-verify"]):
                label = "native: %s | head%s" % (command[0], ", SIGPIPE ignored" if ignored else "")
                proc = subprocess.Popen(client.argv + command + s.args, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, restore_signals=not ignored)
                proc.stdout.close()
                err = proc.stderr.read().decode("utf-8", "replace")
                rc = proc.wait(timeout=120)
                t.check(label + ": no note of a command that goes on",
                        "the command goes on" not in err, err)
                t.check(label + ": ends (exit %d)" % rc, rc in (0, 1, 10, -signal.SIGPIPE), err)

    # A restore that left a changed file names it as the platform writes
    # paths, and its question counts that file alone, not every file of
    # every recorded install.
    label = client.kind + ": -restore after a changed file was left"
    dds_rel = "Vehicles/Textures/CustomLiveries/Overrides/KRV_ENDU/krv_endu_03.dds"
    dds = os.path.join(s.game, dds_rel)
    write(dds, b"the driver's paint")
    rc, out, err = client.run(["-sync", "-yes", "-championship", ENDU] + s.args)
    t.equal(label + ": the second install (exit 0)", 0, rc)
    if client.kind == "native" and shutil.which("script"):
        command = " ".join([client.argv[0], "-remove", "endu-liveries"] + s.args)
        p = subprocess.run(["script", "-qec", command, "/dev/null"], input=b"n\n",
                           capture_output=True, timeout=120)
        shown = p.stdout.decode("utf-8", "replace")
        t.check(label + ": the removal's question names the version",
                "Remove endu-liveries 1.0: " in shown, shown)
    write(dds, b"painted again")
    rc, out, err = client.run(["-restore", "endu-liveries", "-yes"] + s.args)
    shown = dds_rel if client.kind == "native" else dds_rel.replace("/", "\\")
    t.equal(label + ": the restore leaves it and says so (exit 1)",
            (1, "Endurance Livery Pack was restored except 1 file changed since the install: "
                "%s. Restoring again puts it back anyway.\n" % shown), (rc, err))
    if client.kind == "native" and shutil.which("script"):
        command = " ".join([client.argv[0], "-restore", "endu-liveries"] + s.args)
        p = subprocess.run(["script", "-qec", command, "/dev/null"], input=b"n\n",
                           capture_output=True, timeout=120)
        shown = p.stdout.decode("utf-8", "replace")
        t.check(label + ": asks about one file",
                "1 file of endu-liveries 1.0 changed since the install. Put back anyway?"
                in shown, shown)


def overlap_league(server):
    """A league whose first championship's package writes a file that a
    package of the second holds: installing the first makes the second need
    one package more than -sync's plan showed. Gives its manifest address."""
    out = os.path.join(server.league, "overlap")
    base = "http://127.0.0.1:%d/overlap/" % server.port

    def package(pid, files):
        path = os.path.join(out, pid + ".zip")
        os.makedirs(out, exist_ok=True)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for rel, data in files:
                z.writestr(zipfile.ZipInfo(rel, date_time=(2024, 1, 1, 0, 0, 0)), data)
        with open(path, "rb") as f:
            blob = f.read()
        return {"id": pid, "name": "Pack " + pid, "kind": "skinpack", "version": "1.0",
                "installMode": "copy", "url": base + pid + ".zip",
                "archiveSha256": hashlib.sha256(blob).hexdigest(), "size": len(blob),
                "files": [{"path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                           "size": len(data)} for rel, data in files]}

    doc = {"format": 1, "client": {"latestVersion": "1.0.3"}, "championships": [
        {"id": "ov-a", "name": "Overlap A %d" % YEAR,
         "packages": [package("ov-first", [("UserData/ov/shared.txt", b"first")])]},
        {"id": "ov-b", "name": "Overlap B %d" % YEAR,
         "packages": [package("ov-new", [("UserData/ov/new.txt", b"new")]),
                      package("ov-held", [("UserData/ov/shared.txt", b"held")])]}]}
    with open(os.path.join(out, "manifest-v3.json"), "w") as f:
        json.dump(doc, f)
    return base + "manifest-v3.json"


def test_sync_runs_only_the_plan_shown(t, client, server, work):
    """-sync's job for a championship takes the packages its plan showed, or
    refuses when an earlier championship's install changed them."""
    s = Setup(client, server, work, "overlap", manifest=overlap_league(server))
    write(os.path.join(s.game, "UserData/ov/shared.txt"), b"held")
    label = client.kind + ": -sync whose plan an earlier install changed"
    rc, out, err = client.run(["-sync", "-yes"] + s.args)
    t.equal(label + ": exit status", 1, rc)
    t.check(label + ": the plan shown", "Pack ov-new" in out and "Pack ov-held" not in out, out)
    t.equal(label + ": says what was installed and that the next plan changed",
            "The plan for Overlap B %d changed after the install of Overlap A %d: run -sync "
            "again to see it.\n" % (YEAR, YEAR), err)
    with open(os.path.join(s.game, "UserData/ov/shared.txt"), "rb") as f:
        t.equal(label + ": the unconfirmed package is not installed", b"first", f.read())
    t.equal(label + ": nor the confirmed one of the changed plan", False,
            os.path.exists(os.path.join(s.game, "UserData/ov/new.txt")))

    # The backup folder of the last install deleted by hand: -restore has
    # nothing to restore from and says so, changing nothing.
    label = client.kind + ": -restore without the last install's backup folder"
    backups = os.path.join(s.data, "Backups")
    kept = [n for n in os.listdir(backups) if n.endswith("-ov-first")]
    t.equal(label + ": one backup folder", 1, len(kept))
    shutil.rmtree(os.path.join(backups, kept[0]))
    rc, out, err = client.run(["-restore", "ov-first", "-yes"] + s.args)
    t.equal(label, (1, "The backups of the last install of ov-first are gone; -remove still "
                       "takes the package out\n"), (rc, err))
    with open(os.path.join(s.game, "UserData/ov/shared.txt"), "rb") as f:
        t.equal(label + ": nothing changed", b"first", f.read())


def small_league(server, name, packages, manual=()):
    """A league of one championship below the server's root, whose packages
    are (id, version, source, [(path, bytes)]): "zip" packages get a stored
    archive, "files" ones a folder of their files; those named in manual are
    installed by the driver. Gives its manifest address and the manifest."""
    out = os.path.join(server.league, name)
    base = "http://127.0.0.1:%d/%s/" % (server.port, name)
    listed = []
    for pid, version, source, files in packages:
        pkg = {"id": pid, "name": "Pack " + pid, "kind": "skinpack", "version": version,
               "installMode": "manual" if pid in manual else "copy",
               "files": [{"path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                          "size": len(data)} for rel, data in files]}
        if source == "zip":
            path = os.path.join(out, "%s-%s.zip" % (pid, version))
            os.makedirs(out, exist_ok=True)
            with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
                for rel, data in files:
                    z.writestr(zipfile.ZipInfo(rel, date_time=(2024, 1, 1, 0, 0, 0)), data)
            with open(path, "rb") as f:
                blob = f.read()
            pkg.update(url=base + os.path.basename(path), size=len(blob),
                       archiveSha256=hashlib.sha256(blob).hexdigest())
        else:
            folder = "%s-%s" % (pid, version)
            for rel, data in files:
                write(os.path.join(out, folder, rel), data)
            pkg.update(source="files", url=base + folder + "/",
                       size=sum(len(d) for _, d in files))
        listed.append(pkg)
    doc = {"format": 1, "client": {"latestVersion": "1.0.3"}, "championships": [
        {"id": name, "name": "League %s %d" % (name, YEAR), "packages": listed}]}
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "manifest-v3.json"), "w") as f:
        json.dump(doc, f)
    return base + "manifest-v3.json", doc


UNITS = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}


def to_bytes(number, unit):
    """The bytes a figure shows, as (least, most) for its one decimal."""
    value, scale = float(number), UNITS[unit]
    slack = 0 if unit == "B" else 0.05
    return ((value - slack) * scale, (value + slack) * scale)


def progress_lines(out):
    """The log's progress lines: (index, name, stage, percent, done, total,
    rate or None), bytes and rate in bytes."""
    import re
    found = []
    pattern = re.compile(r"^\[(\d+)/\d+\] (.+?): (download|verify|install|start) (\d+)%"
                         r"(?: \(([\d.]+) (B|KB|MB|GB) of ([\d.]+) (B|KB|MB|GB)"
                         r"(?:, ([\d.]+) (B|KB|MB|GB)/s)?)?")
    for line in out.splitlines():
        m = pattern.match(line)
        if not m:
            continue
        g = m.groups()
        done = to_bytes(g[4], g[5]) if g[4] else None
        total = to_bytes(g[6], g[7]) if g[6] else None
        rate = sum(to_bytes(g[8], g[9])) / 2 if g[8] else None
        found.append((int(g[0]), g[1], g[2], int(g[3]), done, total, rate))
    return found


def check_log(t, label, out):
    """Each progress line's bytes are the percentage it shows of one
    package; each package's stages come in their order, its download at
    100 % before it is verified."""
    lines = progress_lines(out)
    t.check(label + ": progress lines", len(lines) > 0, out)
    order = {"start": 0, "download": 1, "verify": 2, "install": 3}
    last = {}
    for index, name, stage, percent, done, total, _ in lines:
        if done is not None and total:
            # The percentage is cut to a whole number; each figure is
            # rounded to its one decimal.
            least, most = done[0] / total[1] * 100, done[1] / max(total[0], 1) * 100
            t.check(label + ": bytes and percent of one package",
                    least - 1 <= percent <= most + 1e-9, "%s: %d%% of %r: %r" %
                    (name, percent, total, done))
        before = last.get(index)
        if before:
            t.check(label + ": stages in their order (%s)" % name,
                    order[stage] >= order[before[0]], "%s after %s" % (stage, before[0]))
            if stage != "download" and before[0] == "download":
                t.equal(label + ": the download at 100 %% before %s (%s)" % (stage, name), 100,
                        before[1])
        last[index] = (stage, percent)


def last_rate(lines):
    rates = [line[6] for line in lines if line[2] == "download" and line[6]]
    return rates[-1] if rates else None


def test_plan_and_progress(t, client, server, work):
    """-status and -sync -dry-run tell what a sync would fetch and change
    nothing; the progress of a resumed download tells its true rate."""
    big = os.urandom(1 << 20)
    url, doc = small_league(server, "progress", [
        ("big", "1.0", "zip", [("UserData/big/data.bin", big)]),
        ("rules", "1.0", "files", [("UserData/rules/%d.txt" % i, b"rule %d\n" % i * 50)
                                   for i in range(3)])])
    big_zip = "/progress/big-1.0.zip"
    size = doc["championships"][0]["packages"][0]["size"]

    # A dry run in a data folder nothing has touched yet: the plan, exit 10,
    # not a file more (no scan cache, no lock file, no download).
    s = Setup(client, server, work, "dryrun", manifest=url)
    label = client.kind + ": -sync -dry-run"
    before = tree(s.dir)
    served = server.served(big_zip)
    rc, out, err = client.run(["-sync", "-dry-run"] + s.args)
    t.equal(label + ": exit status while packages need action", 10, rc)
    t.check(label + ": the plan", "2 packages, " in out and "Pack big 1.0: download 1.0 MB" in out
            and "Pack rules 1.0: download 1.0 KB" in out, out + err)
    t.equal(label + ": not a file changed or created", before, tree(s.dir))
    t.equal(label + ": nothing fetched", served, server.served(big_zip))
    rc, out, err = client.run(["-sync", "-dry-run", "-yes"] + s.args)
    t.equal(label + " -yes: still only the plan", (10, before), (rc, tree(s.dir)))
    # A data folder nothing may be written to is enough to look.
    if client.kind == "native" and subprocess.run(
            ["chattr", "+i", s.data], stderr=subprocess.DEVNULL).returncode == 0:
        try:
            rc, out, err = client.run(["-sync", "-dry-run"] + s.args)
        finally:
            subprocess.run(["chattr", "-i", s.data])
        t.equal(label + " in a data folder that cannot be written", (10, ""), (rc, err))

    # A fresh download, throttled, in a log: its rate is the reference.
    rate = 256 << 10
    fresh = Setup(client, server, work, "fresh", manifest=url)
    server.rate(big_zip, rate)
    try:
        rc, out, err = client.run(["-sync", "-yes"] + fresh.args)
    finally:
        server.rate(big_zip, 0)
    label = client.kind + ": -sync -yes in a log"
    t.equal(label + ": exit status", 0, rc)
    check_log(t, label, out)
    fresh_rate = last_rate(progress_lines(out))
    t.check(label + ": tells the rate", fresh_rate is not None, out)

    # Up to date: nothing to ask, so no -yes and no terminal are needed.
    label = client.kind + ": -sync up to date without -yes and without a terminal"
    rc, out, err = client.run(["-sync"] + fresh.args)
    t.equal(label, (0, "Everything is up to date.\n", ""), (rc, out, err))
    before = tree(fresh.dir)
    rc, out, err = client.run(["-sync", "-dry-run"] + fresh.args)
    t.equal(client.kind + ": -sync -dry-run up to date", (0, "Everything is up to date.\n"),
            (rc, out))
    t.equal(client.kind + ": -sync -dry-run up to date: nothing changed", before, tree(fresh.dir))

    # The game folder in neither its state before an install nor after it
    # (a journal left), or another client installing: a command that only
    # looks cannot tell what it needs, and says so.
    journal = os.path.join(fresh.data, "install-journal.json")
    write(journal, b'{"format": 1}')
    for args in (["-sync", "-dry-run"], ["-sync"]):
        label = client.kind + ": " + " ".join(args) + " with a journal left"
        rc, out, err = client.run(args + fresh.args)
        t.equal(label, (1, ""), (rc, out))
        t.check(label + ": tells what waits", "An interrupted installation waits to be undone"
                in err and err.count("\n") == 1, err)
    os.remove(journal)
    release = hold_lock(os.path.join(fresh.data, "install.lock"))
    try:
        rc, out, err = client.run(["-sync", "-dry-run"] + fresh.args)
    finally:
        release()
    t.equal(client.kind + ": -sync -dry-run while another client installs",
            (1, "", "Another KRV Client is installing a package right now\n"), (rc, out, err))

    # Ctrl+C in the middle of the same download: -status tells the kept part.
    s = Setup(client, server, work, "resume", manifest=url)
    server.rate(big_zip, rate)
    proc = client.start(["-sync", "-yes"] + s.args, console=True)
    try:
        deadline = time.time() + 60
        while time.time() < deadline and proc.poll() is None:
            if "[1/2] Pack big: download 4" in client.output()[0]:
                break
            time.sleep(0.05)
        client.interrupt(proc, client.path(s.data))
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.rate(big_zip, 0)
    t.equal(client.kind + ": Ctrl+C during the download: exit status", 130, proc.returncode)
    part = os.path.join(s.data, "Downloads", "big@1.0.zip.part")
    kept = os.path.getsize(part) if os.path.exists(part) else 0
    if not t.check(client.kind + ": Ctrl+C during the download: a part kept", 0 < kept < size,
                   "%d of %d" % (kept, size)):
        return
    label = client.kind + ": -status after a broken-off download"
    rc, st, err = status_json(t, label, client, s.args)
    row = packages_of(st).get("big", {})
    t.equal(label + ": -json", (None, "1.0", size - kept, kept),
            (row.get("installedVersion"), row.get("listedVersion"), row.get("bytesToFetch"),
             row.get("partBytes")))
    t.equal(label + ": -json of a files source", 3 * 350,
            packages_of(st).get("rules", {}).get("bytesToFetch"))
    rc, out, err = client.run(["-status"] + s.args)
    line = [x for x in out.splitlines() if x.startswith("  Pack big ")]
    want = "partly downloaded (%.1f of 1.0 MB)" % (kept / float(1 << 20))
    t.check(label + ": text", len(line) == 1 and line[0].endswith(want), "%r in %s" % (want, out))
    t.check(label + ": text of a files source", "to fetch 3 files, 1.0 KB" in out, out)
    label = client.kind + ": -sync -dry-run after a broken-off download"
    before = tree(s.dir)
    rc, out, err = client.run(["-sync", "-dry-run"] + s.args)
    t.equal(label + ": exit status", 10, rc)
    t.check(label + ": the plan tells what is kept",
            "download 1.0 MB, %s of it kept" % fmt_bytes(kept) in out, out)
    t.equal(label + ": nothing changed", before, tree(s.dir))

    # The resumed download at the same speed shows the same rate.
    label = client.kind + ": -sync -yes resuming"
    server.rate(big_zip, rate)
    try:
        rc, out, err = client.run(["-sync", "-yes"] + s.args)
    finally:
        server.rate(big_zip, 0)
    t.equal(label + ": exit status", 0, rc)
    t.check(label + ": the plan tells what is kept", "of it kept" in out, out)
    check_log(t, label, out)
    resumed_rate = last_rate(progress_lines(out))
    t.check(label + ": rate within 15 % of a fresh download's",
            resumed_rate is not None and fresh_rate is not None and
            abs(resumed_rate - fresh_rate) <= 0.15 * fresh_rate,
            "%r and %r: %s" % (resumed_rate, fresh_rate, out))
    print("%s: rate fresh %r, resumed %r" % (client.kind, fresh_rate, resumed_rate), flush=True)

    # On a terminal of 50 columns the redrawn line never reaches the edge.
    if shutil.which("script"):
        s = Setup(client, server, work, "narrow", manifest=url)
        server.rate(big_zip, 1 << 20)
        command = "stty cols 50 rows 24; " + " ".join(
            shlex.quote(a) for a in client.argv + ["-sync", "-yes"] + s.args)
        try:
            p = subprocess.run(["script", "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        finally:
            server.rate(big_zip, 0)
        shown = p.stdout.decode("utf-8", "replace")
        import re
        plain = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", shown)
        pieces = [x for x in re.split(r"[\r\n]", plain) if x]
        label = client.kind + ": -sync on a terminal of 50 columns"
        t.equal(label + ": exit status", 0, p.returncode)
        drawn = [x for x in pieces if x.startswith("[1/2] ") or x.startswith("[2/2] ")]
        t.check(label + ": redraws its line", len(drawn) > 1, shown)
        t.check(label + ": no line reaches the 50th column", all(len(x) < 50 for x in pieces),
                repr([x for x in pieces if len(x) >= 50]))


def test_dry_run_of_manual_only(t, client, server, work):
    """A manual package left to fetch is no action a copy package needs:
    -status and -sync -dry-run both exit 0 and the plan still names it."""
    url, doc = small_league(server, "manualonly", [
        ("cars", "1.0", "files", [("UserData/cars/a.txt", b"car\n")]),
        ("track", "2.0", "zip", [("Tracks/t/track.bin", b"track" * 100)])], manual=("track",))
    s = Setup(client, server, work, "manualonly", manifest=url)
    write(os.path.join(s.game, "UserData/cars/a.txt"), b"car\n")
    rc, out, err = client.run(["-status"] + s.args)
    t.equal(client.kind + ": -status with only a manual package to fetch", 0, rc)
    rc, out, err = client.run(["-sync", "-dry-run"] + s.args)
    label = client.kind + ": -sync -dry-run with only a manual package to fetch"
    t.equal(label, 0, rc)
    t.check(label + ": the plan names it", "Pack track 2.0: download " in out and
            "(manual installation)" in out, out + err)


def fmt_bytes(n):
    if n < 1024:
        return "%d B" % n
    value, units = n / 1024.0, ["KB", "MB", "GB"]
    unit = 0
    while value >= 1024 and unit + 1 < len(units):
        value /= 1024
        unit += 1
    return "%.1f %s" % (value, units[unit])


def test_installed_version(t, client, server, work):
    """-status names the installed version beside the listed one."""
    name = "versions-" + client.kind
    files_v1 = [("UserData/ver/%d.txt" % i, b"one %d\n" % i) for i in range(3)]
    url, _ = small_league(server, name, [
        ("pack", "1.0", "zip", [("UserData/ver/pack.txt", b"pack one\n")]),
        ("set", "1.0", "files", files_v1)])
    s = Setup(client, server, work, "versions", manifest=url)
    rc, out, err = client.run(["-sync", "-yes"] + s.args)
    label = client.kind + ": -status with an older version installed"
    if not t.equal(label + ": the first install (exit 0)", 0, rc):
        return
    changed = [(p, d + b"two\n") for p, d in files_v1[:2]] + files_v1[2:]
    small_league(server, name, [
        ("pack", "1.1", "zip", [("UserData/ver/pack.txt", b"pack two\n")]),
        ("set", "1.1", "files", changed)])
    rc, doc, err = status_json(t, label, client, s.args)
    t.equal(label + ": exit status", 10, rc)
    pkgs = packages_of(doc)
    zip_size = pkgs.get("pack", {}).get("bytesToFetch")
    t.equal(label + ": -json", [("1.0", "1.1", "outdated"), ("1.0", "1.1", "outdated", 2 * 10)],
            [tuple(pkgs.get("pack", {}).get(k) for k in ("installedVersion", "listedVersion",
                                                          "status")),
             tuple(pkgs.get("set", {}).get(k) for k in ("installedVersion", "listedVersion",
                                                         "status", "bytesToFetch"))])
    rc, out, err = client.run(["-status"] + s.args)
    lines = {x.split()[1]: x for x in out.splitlines() if x.startswith("  Pack ")}
    t.check(label + ": text of the archive",
            "1.0 -> 1.1" in lines.get("pack", "") and
            lines.get("pack", "").endswith("to fetch %s" % fmt_bytes(zip_size or 0)), out)
    t.check(label + ": text of the files source",
            "1.0 -> 1.1" in lines.get("set", "") and
            lines.get("set", "").endswith("to fetch 2 files, 20 B"), out)
def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_settings(t, client, server, work):
    """-set-manifest and -set-game: checked and saved as SAVE SETTINGS does,
    every other setting kept; a refused value, or a config.json that cannot
    be read, changes nothing and ends with status 2."""
    s = Setup(client, server, work, "settings")
    config = os.path.join(s.data, "config.json")
    with open(config) as f:
        doc = json.load(f)
    # A newer client's member, which this one neither reads nor drops.
    newer = {"panes": [1, 2.5, None], "theme": "dark"}
    doc.update({"autoCheck": False, "keepBackups": 5, "window": newer})
    with open(config, "w") as f:
        json.dump(doc, f)
    other = "http://127.0.0.1:%d/other/manifest-v3.json" % server.port

    label = client.kind + ": -set-manifest"
    rc, out, err = client.run(["-set-manifest", " " + other + " "] + s.args)
    t.equal(label, (0, "Configuration saved.\nManifest URL: %s\n" % other, ""), (rc, out, err))
    with open(config) as f:
        saved = json.load(f)
    t.equal(label + ": the other settings kept",
            (other, doc["ams2Path"], False, 5, newer),
            (saved.get("manifestUrl"), saved.get("ams2Path"), saved.get("autoCheck"),
             saved.get("keepBackups"), saved.get("window")))
    t.check(label + ": written as the window writes it", read(config).startswith(b'{\n  "ams2Path"')
            and not os.path.exists(config + ".tmp"), read(config))

    game2 = os.path.join(s.dir, "AMS2 other")
    write(os.path.join(game2, "AMS2AVX.exe"), b"")
    label = client.kind + ": -set-game"
    rc, out, err = client.run(["-set-game", client.path(game2)] + s.args)
    t.equal(label, (0, "Configuration saved.\nGame folder: %s\n" % client.path(game2), ""),
            (rc, out, err))
    with open(config) as f:
        saved = json.load(f)
    t.equal(label + ": the other settings kept", (client.path(game2), other, False, newer),
            (saved.get("ams2Path"), saved.get("manifestUrl"), saved.get("autoCheck"),
             saved.get("window")))

    env = dict(os.environ, KRV_KEY_PASSPHRASE="a passphrase for the settings")
    rc, public, err = client.run(["-keygen", client.path(os.path.join(s.dir, "league.key"))],
                                 env=env)
    public = public.strip()
    label = client.kind + ": -set-manifest -key"
    rc, out, err = client.run(["-set-manifest", server.manifest, "-key", public] + s.args)
    t.check(label, rc == 0 and out.startswith("Configuration saved.\n") and
            ("is trusted for %s from the next refresh\n" % server.manifest) in out,
            "%d %r %r" % (rc, out, err))
    with open(config) as f:
        saved = json.load(f)
    t.equal(label + ": the key saved for the address", {server.manifest: [public]},
            saved.get("trustedKeys"))

    if client.kind == "native":
        # The trust state held by another client: the key is saved all the
        # same, and taken up at the next refresh.
        rc, second, err = client.run(["-keygen", client.path(os.path.join(s.dir, "second.key"))],
                                     env=env)
        second = second.strip()
        label = client.kind + ": -set-manifest -key while the trust state is locked"
        fd = os.open(os.path.join(s.data, "trust-state.lock"), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 1 << 40, 1, 0))
            rc, out, err = client.run(["-set-manifest", server.manifest, "-key", second] + s.args)
        finally:
            os.close(fd)
        t.check(label, rc == 0 and out.startswith("Configuration saved.\n") and
                err.endswith("; the key saved in config.json is taken up at the next refresh\n"),
                "%d %r %r" % (rc, out, err))
        with open(config) as f:
            saved = json.load(f)
        t.equal(label + ": the key saved", {server.manifest: [second]}, saved.get("trustedKeys"))

    kept = read(config)
    refused = [
        ("an address on another host over plain HTTP",
         ["-set-manifest", "http://example.com/manifest-v3.json"],
         "Use HTTPS URL (HTTP is allowed only for local testing)\n"),
        ("an empty address", ["-set-manifest", ""], None),
        ("a key that is none", ["-set-manifest", server.manifest, "-key", "nonsense"], None),
        ("a folder without the game", ["-set-game", client.path(s.data)],
         "Neither AMS2.exe nor AMS2AVX.exe was found in this folder\n"),
        ("a folder that does not exist", ["-set-game", client.path(os.path.join(s.dir, "nowhere"))],
         None),
    ]
    for name, args, want in refused:
        label = "%s: %s refuses %s" % (client.kind, args[0], name)
        rc, out, err = client.run(args + s.args)
        t.equal(label + ": exit status", 2, rc)
        if want is None:
            t.check(label + ": " + ONE_LINE, err.count("\n") == 1 and err.endswith("\n"), repr(err))
        else:
            t.equal(label + ": the SAVE SETTINGS message", want, err)
        t.equal(label + ": config.json kept", kept, read(config))

    # A trailing comma: told on every start, and never written over.
    broken = kept[:-1].rstrip() + b",\n}"
    write(config, broken)
    label = client.kind + ": a config.json that cannot be read"
    told = "config.json could not be read (line %d: unexpected '}'; expected string literal); " \
           "using the defaults\n" % (broken.count(b"\n") + 1)
    rc, out, err = client.run(["-set-game", client.path(game2)] + s.args)
    t.equal(label + ": -set-game refuses", 2, rc)
    t.check(label + ": -set-game tells why", err.startswith(told), repr(err))
    t.equal(label + ": config.json kept", broken, read(config))
    for args in (["-sync", "-yes"], ["-restore", "krv-skins", "-yes"],
                 ["-remove", "krv-skins", "-yes"]):
        rc, out, err = client.run(args + s.args)
        t.check(label + ": %s refuses with status 2, telling why" % args[0],
                rc == 2 and err.startswith(told) and "Nothing was changed" in err,
                "%d %r" % (rc, err))
    rc, out, err = client.run(["-status"] + s.args)
    t.check(label + ": -status tells it first", err.startswith(told), repr(err))
    t.equal(label + ": and keeps it", broken, read(config))


def winter_league(server):
    """A season across last year and this one, and a championship of last
    year alone. Gives its manifest address."""
    out = os.path.join(server.league, "winter")
    os.makedirs(out, exist_ok=True)
    pkg = {"id": "w-skins", "name": "Winter Pack", "kind": "skinpack", "version": "1.0",
           "installMode": "copy", "url": "http://127.0.0.1:%d/winter/w.zip" % server.port,
           "archiveSha256": "0" * 64, "files": [{"path": "UserData/w.txt", "sha256": "0" * 64}]}
    old = dict(pkg, id="o-skins", files=[{"path": "UserData/o.txt", "sha256": "0" * 64}])
    doc = {"format": 1, "client": {"latestVersion": "1.0.3"}, "championships": [
        {"id": "winter", "name": "Winter Series %d/%02d" % (YEAR - 1, YEAR % 100),
         "packages": [pkg]},
        {"id": "endurance", "name": "Endurance", "season": "%d" % (YEAR - 1), "packages": [old]}]}
    with open(os.path.join(out, "manifest-v3.json"), "w") as f:
        json.dump(doc, f)
    return "http://127.0.0.1:%d/winter/manifest-v3.json" % server.port


def test_winter_season(t, client, server, work):
    s = Setup(client, server, work, "winter", manifest=winter_league(server))
    label = client.kind + ": a season across two years"
    rc, doc, err = status_json(t, label, client, s.args)
    t.equal(label + ": shown this year", ["winter"], [c["id"] for c in doc["championships"]])
    rc, out, err = client.run(["-status", "-championship", "endurance"] + s.args)
    t.equal(label + ": -championship of last year's",
            (2, "endurance is of %d and not shown in %d\n" % (YEAR - 1, YEAR)), (rc, err))


def test_no_command(t, client, work):
    """Without a window, no command is a usage mistake; the data folder is not touched."""
    home = os.path.join(work, "nocommand")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "cfg"))
    rc, out, err = client.run([], env=env)
    t.equal("native: no command: exit status", 2, rc)
    t.check("native: no command: the usage with the version",
            "Usage of " in err and err.endswith("KRV Client %s\n" % VERSION), err)
    t.equal("native: no command: nothing written", [], os.listdir(home))


def zip_package(out, base, pid, name, files, digest=None):
    """A copy package whose archive (in out, served under base) holds files;
    digest, when given, stands in for the archive's own."""
    path = os.path.join(out, pid + ".zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for rel, data in files:
            z.writestr(zipfile.ZipInfo(rel, date_time=(2024, 1, 1, 0, 0, 0)), data)
    with open(path, "rb") as f:
        blob = f.read()
    return {"id": pid, "name": name, "kind": "skinpack", "version": "1.0",
            "installMode": "copy", "url": base + pid + ".zip",
            "archiveSha256": digest or hashlib.sha256(blob).hexdigest(), "size": len(blob),
            "files": [{"path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                       "size": len(data)} for rel, data in files]}


def mixed_league(server):
    """A league whose one championship has good packages around one whose
    archive is not the one its digest names, and two packages that write one
    file with different contents. Gives its manifest address."""
    out = os.path.join(server.league, "mixed")
    base = "http://127.0.0.1:%d/mixed/" % server.port
    os.makedirs(out, exist_ok=True)

    def package(pid, name, files, digest=None):
        return zip_package(out, base, pid, name, files, digest)

    doc = {"format": 1, "client": {"latestVersion": "1.0.3"}, "championships": [
        {"id": "mx", "name": "Mixed %d" % YEAR, "packages": [
            package("mx-one", "Pack One", [("UserData/mx/one.txt", b"one")]),
            package("mx-bad", "Pack Bad", [("UserData/mx/bad.txt", b"bad")], digest="0" * 64),
            package("mx-two", "Pack Two", [("UserData/mx/two.txt", b"two")]),
            package("mx-bop", "GT3 BoP", [("UserData/KRV/bop_gt3.json", b"{\"round\": 1}")]),
            package("mx-bop2", "BoP Round 2",
                    [("userdata/krv/BOP_GT3.json", b"{\"round\": 2}")]),
            # A manual package whose archive the server does not have.
            {"id": "mx-trk", "name": "Track Gone", "kind": "mod", "version": "1.0",
             "installMode": "manual", "url": base + "mx-trk-absent.zip",
             "archiveSha256": "1" * 64, "size": 10,
             "files": [{"path": "Tracks/gone.bin", "sha256": "2" * 64, "size": 4}]}]}]}
    with open(os.path.join(out, "manifest-v3.json"), "w") as f:
        json.dump(doc, f)
    return base + "manifest-v3.json"


def test_sync_goes_on_past_failures(t, client, server, work):
    """-sync installs the good packages around one that fails, names each
    failure at the end and exits 1; packages that overwrite each other get
    nothing written, and -status shows them as "conflict"."""
    s = Setup(client, server, work, "mixed", manifest=mixed_league(server))
    conflict = "GT3 BoP and BoP Round 2 both write UserData/KRV/bop_gt3.json"
    label = client.kind + ": -sync with a failing package and two in conflict"
    rc, out, err = client.run(["-sync", "-yes"] + s.args)
    t.equal(label + ": exit status", 1, rc)
    for rel, data in (("UserData/mx/one.txt", b"one"), ("UserData/mx/two.txt", b"two")):
        p = os.path.join(s.game, rel)
        got = open(p, "rb").read() if os.path.exists(p) else None
        t.equal(label + ": installs " + rel, data, got)
    for rel in ("UserData/mx/bad.txt", "UserData/KRV/bop_gt3.json"):
        t.equal(label + ": writes no " + rel, False, os.path.exists(os.path.join(s.game, rel)))
    lines = err.splitlines()
    t.check(label + ": the plan leaves the two out",
            "Pack One" in out and "GT3 BoP" not in out and "BoP Round 2" not in out, out)
    t.check(label + ": names the conflict", conflict in lines, err)
    at = lines.index("2 of 4 packages failed:") if "2 of 4 packages failed:" in lines else -1
    t.check(label + ": counts the failures, then names each with its cause",
            at >= 0 and at + 2 < len(lines) and lines[at + 1].startswith("  Pack Bad: ")
            and len(lines[at + 1]) > len("  Pack Bad: "), err)
    t.check(label + ": names the manual package once, with its cause",
            at >= 0 and at + 2 < len(lines)
            and lines[at + 2].startswith("  Track Gone: Download failed")
            and "Track Gone: Track Gone" not in err, err)

    label = client.kind + ": -status with two packages in conflict"
    rc, out, err = client.run(["-status"] + s.args)
    t.equal(label + ": exit status", 10, rc)
    t.check(label + ": text", "    " + conflict + "\n" in out and " conflict " in out, out)
    t.check(label + ": the summary counts them on their own",
            out.splitlines()[-1] == "6 packages: 2 ok, 1 to update, 1 manual, 2 in conflict",
            out)
    rc, doc, err = status_json(t, label, client, s.args)
    got = packages_of(doc)
    for pid in ("mx-bop", "mx-bop2"):
        p = got.get(pid, {})
        t.equal(label + ": -json " + pid, ("conflict", conflict),
                (p.get("status"), p.get("conflict")))
    t.equal(label + ": -json of a good package", ("ok", None),
            (got.get("mx-one", {}).get("status"), got.get("mx-one", {}).get("conflict")))
    t.equal(label + ": -json names the file not there", (0, ["UserData/KRV/bop_gt3.json"]),
            (got.get("mx-bop", {}).get("present"), got.get("mx-bop", {}).get("missing")))

    label = client.kind + ": -verify of two packages in conflict"
    rc, out, err = client.run(["-verify"] + s.args)
    t.check(label + ": counts no file right, tells the conflict and the file not there",
            "  GT3 BoP 1.0: conflict (0 of 1 files right)\n    " + conflict +
            "\n    missing  UserData/KRV/bop_gt3.json\n" in out, out)


def test_sync_cancel_after_a_failure(t, client, server, work):
    """Ctrl+C during the last download of a job in which a package failed:
    the packages installed after the failure are told as installed, the
    failure is named with its cause."""
    out_dir = os.path.join(server.league, "afterfail")
    base = "http://127.0.0.1:%d/afterfail/" % server.port
    os.makedirs(out_dir, exist_ok=True)
    slow = zip_package(out_dir, base, "af-slow", "Pack Slow",
                       [("UserData/af/slow.bin", os.urandom(400000))])
    doc = {"format": 1, "client": {"latestVersion": "1.0.3"}, "championships": [
        {"id": "af", "name": "After Fail %d" % YEAR, "packages": [
            zip_package(out_dir, base, "af-one", "Pack One", [("UserData/af/one.txt", b"one")]),
            zip_package(out_dir, base, "af-bad", "Pack Bad", [("UserData/af/bad.txt", b"bad")],
                        digest="0" * 64),
            zip_package(out_dir, base, "af-two", "Pack Two", [("UserData/af/two.txt", b"two")]),
            slow]}]}
    with open(os.path.join(out_dir, "manifest-v3.json"), "w") as f:
        json.dump(doc, f)
    s = Setup(client, server, work, "afterfail", manifest=base + "manifest-v3.json")
    label = client.kind + ": Ctrl+C after a failed package"
    server.rate("/afterfail/af-slow.zip", 20000)
    proc = client.start(["-sync", "-yes"] + s.args, console=True)
    try:
        deadline = time.time() + 60
        while time.time() < deadline and proc.poll() is None:
            if "[4/4] Pack Slow: download 1" in client.output()[0]:
                break
            time.sleep(0.05)
        client.interrupt(proc, client.path(s.data))
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.rate("/afterfail/af-slow.zip", 0)
    out, err = client.output()
    lines = err.splitlines()
    t.equal(label + ": exit status", 130, proc.returncode)
    t.check(label + ": tells each package's outcome",
            "Installed before the cancel: Pack One, Pack Two" in lines
            and "Failed: Pack Bad" in lines
            and "Cancelled during the download of Pack Slow: what was fetched is kept for the "
            "next -sync" in lines, out + err)
    at = lines.index("1 of 4 packages failed:") if "1 of 4 packages failed:" in lines else -1
    t.check(label + ": names the failure with its cause",
            at >= 0 and at + 1 < len(lines) and lines[at + 1].startswith("  Pack Bad: "), err)
    t.equal(label + ": the package after the failure installed", b"two",
            open(os.path.join(s.game, "UserData/af/two.txt"), "rb").read()
            if os.path.exists(os.path.join(s.game, "UserData/af/two.txt")) else None)


def test_steam(t, client, server, work):
    """A Proton-style Steam install: the game in a library that
    libraryfolders.vdf names, found when config.json names no game folder."""
    s = Setup(client, server, work, "steam", game_path="")
    home = os.path.join(s.dir, "home")
    steam = os.path.join(home, ".local/share/Steam")
    library = os.path.join(s.dir, "disk/SteamLibrary")
    game = os.path.join(library, "steamapps/common/Automobilista 2")
    write(os.path.join(game, "AMS2AVX.exe"), b"")
    write(os.path.join(steam, "steamapps/libraryfolders.vdf"), (
        '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n\t"1"\n\t{\n'
        '\t\t"path"\t\t"%s"\n\t\t"apps"\n\t\t{\n\t\t\t"1066890"\t\t"1"\n\t\t}\n\t}\n}\n'
        % (steam, library)).encode())
    env = dict(os.environ, HOME=home)
    rc, out, err = client.run(["-status", "-json"] + s.args, env=env)
    label = "native: a Proton-style Steam library"
    t.equal(label + ": exit status", 10, rc)
    try:
        t.equal(label + ": is the game folder", game, json.loads(out).get("gameFolder"))
    except ValueError:
        t.check(label + ": JSON", False, out + err)


def main():
    build = os.path.abspath(sys.argv[1])
    kinds = sys.argv[2:] or ["native", "windows"]
    work = os.path.join(build, "driver-cli")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    t = Checks()
    server = Server(work)
    # It signs leagues with the helpers of this file.
    from self_update_cli import test_self_update
    try:
        for kind in kinds:
            client = Client(kind, build, work)
            for test in (test_status, test_full_check, test_bad_input, test_sync,
                         test_sync_runs_only_the_plan_shown, test_plan_and_progress,
                         test_installed_version, test_settings, test_winter_season,
                         test_sync_goes_on_past_failures, test_self_update,
                         test_dry_run_of_manual_only, test_sync_cancel_after_a_failure):
                try:
                    test(t, client, server, work)
                except Exception as e:  # a broken step is a failure, not the end of the run
                    t.check("%s: %s" % (kind, test.__name__), False, repr(e))
            if kind == "native":
                test_steam(t, client, server, work)
                test_no_command(t, client, work)
    finally:
        server.stop()
    print("driver-cli: %d passed, %d failed" % (t.passed, t.failed))
    return 1 if t.failed else 0


if __name__ == "__main__":
    sys.exit(main())
