"""-self-update on the command line, against a copy of the sample league
whose statement the test signs itself with a "release" record (the client
trusts the league's key on first use). Natively the client names the newer
release and where to get it (exit 10) or tells that it is the newest (exit
0); an older or equal signed release and an unsigned league's record start
nothing. The Windows build refuses to go ahead without a terminal or -yes,
as -sync does. Used by driver_cli.py."""
import base64
import datetime
import hashlib
import json
import os
import shutil

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

from driver_cli import Setup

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
    rc, out, err = client.run(["-self-update"] + s.args)
    t.equal(label + ", a newer signed release: exit status", 10, rc)
    t.check(label + ", a newer signed release: its text",
            "KRV Client 99.0.1 is available (this is " in out and
            release("99.0.1")["setupUrl"] in out and "Faster scans" in out, out + err)
    running = out.split("(this is ", 1)[1].split(")", 1)[0] if "(this is " in out else "?"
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
