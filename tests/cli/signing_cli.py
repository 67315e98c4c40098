#!/usr/bin/env python3
"""Black-box tests of a signed league through the command line.

Usage: signing_cli.py BUILD_DIR [native] [windows]

Each build makes a league key with -keygen and signs the sample league's
manifest with -sign; -status then trusts the key on first use and tells that
the content is signed. Hostile answers of the league's host follow (a changed
manifest byte, an older signed pair, the statement removed, a damaged trust
state): each fails -status with its one line and status 1, and -sync then
installs nothing, while the genuine publication's -sync does. A rotation
statement is taken again by the next -status, and Ctrl+C at the passphrase
prompt gives the terminal its echo back (native). Prints "FAILED: ..." per
failed check and ends with "signing-cli: N passed, M failed".
"""
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver_cli import Checks, Client, Server, Setup, tree  # noqa: E402

PASSPHRASE = "a passphrase for the tests"


def main():
    build = os.path.abspath(sys.argv[1])
    kinds = sys.argv[2:] or ["native"]
    work = tempfile.mkdtemp(prefix="krv-signing-cli-")
    t = Checks()
    server = Server(work)
    env = dict(os.environ, KRV_KEY_PASSPHRASE=PASSPHRASE)
    manifest = os.path.join(server.league, "manifest-v3.json")
    statement = manifest + ".sig"
    with open(manifest, "rb") as f:
        original = f.read()
    try:
        for kind in kinds:
            client = Client(kind, build, work)
            label = kind
            key = os.path.join(work, kind + "-league.key")
            rc, out, err = client.run(["-keygen", client.path(key)], env=env)
            if not t.equal(label + ": -keygen", 0, rc):
                print(err)
                continue
            public = out.strip()
            t.check(label + ": -keygen prints one key line", public.startswith("krv-p256:") and
                    "\n" not in public, out)
            t.check(label + ": the passphrase is shown nowhere",
                    PASSPHRASE not in out + err and PASSPHRASE not in open(key).read())

            def sign(*extra):
                rc, out, err = client.run(["-sign", client.path(manifest), "-key",
                                           client.path(key)] + list(extra), env=env)
                t.equal(label + ": -sign " + " ".join(extra), 0, rc)
                return out + err

            with open(manifest, "wb") as f:
                f.write(original)
            if os.path.exists(statement):
                os.remove(statement)
            sign("-sequence", "41")
            with open(statement, "rb") as f:
                older = f.read()
            sign()
            with open(statement, "rb") as f:
                current = f.read()
            t.equal(label + ": -sign counts on from the statement there", 42,
                    json.loads(current)["sequence"])

            # A command that only looks checks the statement and records
            # nothing: not the key it would pin, nor a lock of the state.
            s = Setup(client, server, work, "signed-dry-run")
            before = tree(s.dir)
            for args, status in ((["-sync", "-dry-run"], 10), (["-sync"], 2)):
                what = label + ": " + " ".join(args) + " of the signed league"
                rc, out, err = client.run(args + s.args)
                t.equal(what + ": exit status", status, rc)
                t.check(what + ": tells the key it did not record",
                        "first seen now (not recorded: nothing is written in a dry run)" in err,
                        err)
                t.equal(what + ": nothing written", before, tree(s.dir))

            s = Setup(client, server, work, "signed")
            rc, out, err = client.run(["-status"] + s.args)
            t.equal(label + ": -status of the signed league", 10, rc)
            key_id = json.loads(current)["keyId"]
            t.check(label + ": -status tells the key",
                    "League content: signed by key %s (sequence 42)" % key_id in out, out)
            t.check(label + ": the first use is told once",
                    "Trusting the league key %s for " % key_id in err and "first seen now" in err,
                    err)
            rc, out, err = client.run(["-status", "-json"] + s.args)
            signing = json.loads(out).get("signing") if rc == 10 else None
            t.equal(label + ": -status -json", {"signed": True, "keyId": key_id, "sequence": 42},
                    signing)
            rc, out, err = client.run(["-status"] + s.args)
            t.check(label + ": told only once", "Trusting" not in err, err)

            changed = bytearray(original)
            changed[original.index(b'"format"') + 1] = ord("F")
            state = os.path.join(s.data, "trust-state.json")
            cases = [
                ("one byte of the manifest changed", bytes(changed), current, None,
                 "The league's signature does not match its manifest"),
                ("an older signed pair served again", original, older, None,
                 "The league's manifest is older than the one already seen (sequence 41 < 42)"),
                ("the statement missing", original, None, None,
                 "The league's manifest is not signed (manifest-v3.json.sig: Update server "
                 "HTTP 404), but this client trusts the key %s for it" % key_id),
                ("a damaged trust state", original, current, b"{\"format\": 1, \"leagues\": [",
                 "The league trust state "),
            ]
            for what, body, sig, damage, message in cases:
                with open(manifest, "wb") as f:
                    f.write(body)
                if sig is None:
                    os.remove(statement)
                else:
                    with open(statement, "wb") as f:
                        f.write(sig)
                kept = None
                if damage is not None:
                    with open(state, "rb") as f:
                        kept = f.read()
                    with open(state, "wb") as f:
                        f.write(damage)
                before = tree(s.game)
                rc, out, err = client.run(["-status"] + s.args)
                t.equal(label + ": " + what + ": exit status", 1, rc)
                t.check(label + ": " + what + ": its line",
                        ("Update server: " + message) in err, err)
                # The league's update is waiting, yet -sync takes nothing
                # from the refused manifest.
                rc, out, err = client.run(["-sync", "-yes"] + s.args)
                t.equal(label + ": " + what + ": -sync fails", 1, rc)
                t.equal(label + ": " + what + ": -sync installs nothing", before, tree(s.game))
                if kept is not None:
                    with open(state, "wb") as f:
                        f.write(kept)
            with open(manifest, "wb") as f:
                f.write(original)
            with open(statement, "wb") as f:
                f.write(current)
            rc, out, err = client.run(["-status"] + s.args)
            t.equal(label + ": the genuine publication is taken again", 10, rc)
            before = tree(s.game)
            rc, out, err = client.run(["-sync", "-yes"] + s.args)
            t.equal(label + ": -sync of the genuine publication", 0, rc)
            t.check(label + ": -sync of the genuine publication installs", before != tree(s.game))

            # A rotation: the statement naming the next key is taken by each
            # -status until the next publication.
            nxt = os.path.join(work, kind + "-next.key")
            rc, out, err = client.run(["-keygen", client.path(nxt)], env=env)
            t.equal(label + ": -keygen of the next key", 0, rc)
            sign("-next-key", out.strip())
            with open(statement, "rb") as f:
                rotation = json.loads(f.read())["sequence"]
            for again in ("accepted", "taken again"):
                rc, out, err = client.run(["-status"] + s.args)
                # Nothing is left to install after the -sync: status 0.
                t.equal(label + ": the rotation statement " + again, 0, rc)
                t.check(label + ": the rotation statement " + again + ": signed",
                        "League content: signed by key %s (sequence %d)" % (key_id, rotation)
                        in out, out + err)
            # A client release signed into the statement (-release) by the
            # next key, and a damaged record refused with the statement left
            # as it was.
            record = {"version": "1.0.4", "setupUrl": "https://example.org/KRV-Client-Setup.exe",
                      "size": 1234, "sha256": "ab" * 32, "note": "Faster scans"}
            release = os.path.join(work, kind + "-release.json")
            with open(release, "w") as f:
                json.dump(record, f)
            rc, out, err = client.run(["-sign", client.path(manifest), "-key", client.path(nxt),
                                       "-release", client.path(release)], env=env)
            t.check(label + ": -sign -release tells the release",
                    rc == 0 and "release 1.0.4" in out, out + err)
            with open(statement, "rb") as f:
                signed = json.loads(f.read())
            t.equal(label + ": -sign -release puts the record into the statement", record,
                    signed.get("release"))
            rc, out, err = client.run(["-status"] + s.args)
            t.check(label + ": the statement with a release is accepted",
                    rc == 0 and "(sequence %d)" % signed["sequence"] in out, out + err)
            # Signed again without -release: the published release stays.
            rc, out, err = client.run(["-sign", client.path(manifest), "-key", client.path(nxt)],
                                      env=env)
            t.check(label + ": -sign without -release keeps the release and says so",
                    rc == 0 and "release 1.0.4 (kept)" in out, out + err)
            with open(statement, "rb") as f:
                resigned = json.loads(f.read())
            t.check(label + ": -sign without -release: the record in the new statement",
                    resigned.get("release") == record
                    and resigned["sequence"] == signed["sequence"] + 1, json.dumps(resigned))
            with open(statement, "rb") as f:
                kept = f.read()
            for what, bad, line in [
                    ("a digest that is none", dict(record, sha256="AB" * 32),
                     "release sha256 is not a lower-case SHA-256"),
                    ("an unknown key", dict(record, url="x"), 'release: unknown key "url"'),
                    ("no size", {k: v for k, v in record.items() if k != "size"},
                     "missing release size"),
                    ("a version that is none", dict(record, version="1.0"),
                     'version "1.0" is not major.minor.patch, such as 1.2.0'),
                    ("an address that is not https", dict(record, setupUrl="http://x.org/s.exe"),
                     'setupUrl "http://x.org/s.exe" is not an https:// URL of a file'),
                    ("an address of a folder", dict(record, setupUrl="https://x.org/"),
                     'setupUrl "https://x.org/" is not an https:// URL of a file')]:
                with open(release, "w") as f:
                    json.dump(bad, f)
                rc, out, err = client.run(["-sign", client.path(manifest), "-key", client.path(nxt),
                                           "-release", client.path(release)], env=env)
                t.check(label + ": -release with " + what + " is refused",
                        rc == 1 and ("The release record %s is not valid: %s"
                                     % (client.path(release), line)) in err, err)
                with open(statement, "rb") as f:
                    t.check(label + ": -release with " + what + ": statement kept", f.read() == kept)
            if kind == "native":
                interrupted_prompt(t, client, key)
    finally:
        with open(manifest, "wb") as f:
            f.write(original)
        if os.path.exists(statement):
            os.remove(statement)
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("signing-cli: %d passed, %d failed" % (t.passed, t.failed))
    return 1 if t.failed else 0


def interrupted_prompt(t, client, key):
    """Ctrl+C at -keygen's passphrase prompt on a terminal: the program ends
    and the terminal echoes again."""
    master, slave = pty.openpty()
    env = dict(os.environ)
    env.pop("KRV_KEY_PASSPHRASE", None)
    proc = subprocess.Popen(client.argv + ["-keygen", key + ".interrupted"], stdin=slave,
                            stdout=slave, stderr=slave, env=env, start_new_session=True,
                            preexec_fn=lambda: __import__("fcntl").ioctl(0, termios.TIOCSCTTY, 0))
    seen = b""
    deadline = time.time() + 20
    while b"Passphrase" not in seen and time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            seen += os.read(master, 4096)
    quiet = not termios.tcgetattr(slave)[3] & termios.ECHO
    os.write(master, b"\x03")  # Ctrl+C: the terminal sends SIGINT
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    echo = bool(termios.tcgetattr(slave)[3] & termios.ECHO)
    os.close(master)
    os.close(slave)
    t.check("native: the prompt turns the echo off", quiet, seen)
    t.equal("native: Ctrl+C at the prompt ends the program by the signal", -signal.SIGINT,
            proc.returncode)
    t.check("native: Ctrl+C at the prompt gives the echo back", echo)


if __name__ == "__main__":
    sys.exit(main())
