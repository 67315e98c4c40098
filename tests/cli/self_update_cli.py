"""-self-update on the command line, against a copy of the sample league
whose statement the test signs itself with a "release" record (the client
pins the league's key on first use, and takes a release only from a later
statement under that key). Natively the client names the newer
release and where to get it (exit 10) or tells that it is the newest (exit
0); an older or equal signed release and an unsigned league's record start
nothing. The Windows build refuses to go ahead without a terminal or -yes,
as -sync does. -update-check and the setup's records are tried on a copy of
each build. Used by driver_cli.py.

Run on its own, it publishes a signed release for a walk through the whole
update (UPDATE CLIENT in the window, the setup, the new client running):

    self_update_cli.py sign LEAGUE_FOLDER KEY.pem SETUP.exe SETUP_URL VERSION [SEQUENCE]

signs LEAGUE_FOLDER/manifest-v3.json with the P-256 key in KEY.pem (made
there when missing; a client pins it on first use and takes the release from
its next refresh on, or configure the key) and a "release" record
naming SETUP.exe's size and SHA-256 as served at SETUP_URL (HTTPS)."""
import base64
import datetime
import hashlib
import json
import os
import shutil

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

from driver_cli import Client, Setup

HEADER = b"KRV league statement 1\n"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def sign_league(folder, key, sequence, release=None):
    """Writes manifest-v3.json.sig beside the manifest in folder."""
    with open(os.path.join(folder, "manifest-v3.json"), "rb") as f:
        body = f.read()
    point = key.public_key().public_bytes(serialization.Encoding.X962,
                                          serialization.PublicFormat.UncompressedPoint)
    expires = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30))
    members = [("format", 1), ("sha256", hashlib.sha256(body).hexdigest()),
               ("length", len(body)), ("sequence", sequence),
               ("expires", expires.strftime("%Y-%m-%dT%H:%M:%SZ")),
               ("keyId", hashlib.sha256(point).hexdigest()[:16]),
               ("publicKey", "krv-p256:" + base64.b64encode(point).decode())]
    if release is not None:
        members.append(("release", release))
    signed = HEADER + ("{" + ",".join(compact(k) + ":" + compact(v) for k, v in members) +
                       "}").encode()
    r, s = decode_dss_signature(key.sign(signed, ec.ECDSA(hashes.SHA256())))
    statement = dict(members)
    statement["signature"] = base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode()
    with open(os.path.join(folder, "manifest-v3.json.sig"), "w") as f:
        json.dump(statement, f, indent=2)
        f.write("\n")


def release(version):
    return {"version": version, "setupUrl": "https://league.example/KRV-Client-Setup-%s.exe" %
            version, "size": 123456, "sha256": "ab" * 32, "note": "Faster scans"}


def built_version(client):
    """The version the build was made with (its CMake cache)."""
    cache = os.path.join(os.path.dirname(client.argv[-1]), "CMakeCache.txt")
    with open(cache) as f:
        for line in f:
            if line.startswith("KRV_VERSION:"):
                return line.strip().split("=", 1)[1]
    return "?"


def test_update_check(t, client, server, work, running):
    """-update-check from a copy of the client, with the setup's records
    beside it: a trial of its own version is marked good, another version's
    is left to the setup; a went-back record of its version is told on
    standard error and taken."""
    label = client.kind + ": -update-check"
    folder = os.path.join(work, client.kind, "installed")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    exe = os.path.join(folder, "KRV-Client.exe" if client.kind == "windows" else "krv-client")
    shutil.copy2(client.argv[-1], exe)
    copy = Client.__new__(Client)
    copy.__dict__.update(client.__dict__)
    copy.argv = client.argv[:-1] + [exe]
    s = Setup(client, server, work, "update-check")
    trial = os.path.join(folder, "KRV-Client.trial")
    wentback = os.path.join(folder, "KRV-Client.wentback")

    with open(trial, "w") as f:
        json.dump({"version": "99.0.1", "previous": running}, f)
    rc, out, err = copy.run(["-update-check"] + s.args)
    t.equal(label + ", another version's trial: exit status", 0, rc)
    t.check(label + ", another version's trial: left to the setup", os.path.exists(trial))

    with open(trial, "w") as f:
        json.dump({"version": running, "previous": "1.0.0"}, f)
    rc, out, err = copy.run(["-update-check"] + s.args)
    t.equal(label + ": exit status", 0, rc)
    t.equal(label + ": its line", "KRV Client %s is running.\n" % running, out)
    t.check(label + ": the trial is marked good", not os.path.exists(trial))

    with open(wentback, "w") as f:
        json.dump({"failed": "99.0.1", "version": running}, f)
    rc, out, err = copy.run(["-status"] + s.args)
    t.check(label + ": the going back is told",
            "The update to 99.0.1 did not start; KRV Client went back to %s." % running in err,
            err)
    t.check(label + ": and taken", not os.path.exists(wentback))


def test_self_update(t, client, server, work):
    label = client.kind + ": -self-update"
    folder = os.path.join(server.league, "self-update-" + client.kind)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(os.path.join(server.league, "manifest-v3.json"), folder)
    address = "http://127.0.0.1:%d/self-update-%s/manifest-v3.json" % (server.port, client.kind)
    key = ec.generate_private_key(ec.SECP256R1())

    if client.kind == "windows":
        sign_league(folder, key, 1, release("99.0.1"))
        test_update_check(t, client, server, work, built_version(client))
        s = Setup(client, server, work, "self-update", manifest=address)
        rc, out, err = client.run(["-self-update"] + s.args)
        t.equal(label + " without a terminal or -yes: exit status", 2, rc)
        t.check(label + " without a terminal or -yes: its line",
                err.strip() == "-self-update asks before it changes anything: run it on a "
                "terminal, or add -yes", err)
        t.check(label + " without a terminal or -yes: nothing downloaded",
                not os.path.exists(os.path.join(s.data, "Update")))
        return

    s = Setup(client, server, work, "self-update", manifest=address)
    sign_league(folder, key, 1, release("99.0.1"))
    # The statement that has its key pinned on first use offers nothing.
    rc, out, err = client.run(["-self-update"] + s.args)
    t.check(label + ", a release under a key pinned by its own statement: not offered",
            "99.0.1" not in out, out + err)
    rc, out, err = client.run(["-self-update"] + s.args)
    t.equal(label + ", a newer signed release: exit status", 10, rc)
    t.check(label + ", a newer signed release: its text",
            "KRV Client 99.0.1 is available (this is " in out and
            release("99.0.1")["setupUrl"] in out and "Faster scans" in out, out + err)
    running = built_version(client)
    t.check(label + ", a newer signed release: names the running version",
            "(this is %s)" % running in out, out)
    for what, sequence, version in (("an equal signed release", 2, running),
                                    ("an older signed release", 3, "0.9")):
        sign_league(folder, key, sequence, release(version))
        rc, out, err = client.run(["-self-update"] + s.args)
        t.equal("%s, %s: exit status" % (label, what), 0, rc)
        t.check("%s, %s: its text" % (label, what),
                out == "KRV Client %s is the newest version.\n" % running, out + err)

    # A league that does not sign: its manifest's record is told, and only told.
    plain = os.path.join(server.league, "self-update-plain")
    shutil.rmtree(plain, ignore_errors=True)
    os.makedirs(plain)
    with open(os.path.join(server.league, "manifest-v3.json")) as f:
        doc = json.load(f)
    doc["client"] = {"latestVersion": "99.0.2", "releaseUrl": "https://league.example/release"}
    with open(os.path.join(plain, "manifest-v3.json"), "w") as f:
        json.dump(doc, f)
    u = Setup(client, server, work, "self-update-plain",
              manifest="http://127.0.0.1:%d/self-update-plain/manifest-v3.json" % server.port)
    rc, out, err = client.run(["-self-update"] + u.args)
    t.equal(label + ", an unsigned league's record: exit status", 10, rc)
    t.check(label + ", an unsigned league's record: its text",
            "KRV Client 99.0.2 is available (this is %s): https://league.example/release" %
            running in out, out + err)
    for data in (s.data, u.data):
        t.check(label + ": nothing downloaded", not os.path.exists(os.path.join(data, "Update")))
    test_update_check(t, client, server, work, running)


def publish(args):
    folder, key_file, setup, url, version = args[:5]
    sequence = int(args[5]) if len(args) > 5 else 1
    if os.path.exists(key_file):
        with open(key_file, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
    else:
        key = ec.generate_private_key(ec.SECP256R1())
        with open(key_file, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        os.chmod(key_file, 0o600)
    with open(setup, "rb") as f:
        body = f.read()
    sign_league(folder, key, sequence, {"version": version, "setupUrl": url, "size": len(body),
                                        "sha256": hashlib.sha256(body).hexdigest()})


if __name__ == "__main__":
    import sys
    if len(sys.argv) < 7 or sys.argv[1] != "sign":
        sys.exit(__doc__)
    publish(sys.argv[2:])
