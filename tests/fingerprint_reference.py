#!/usr/bin/env python3
"""Expected values for the package fingerprint test (store_test.cpp).

Computes, independently of the client's code, the compact JSON record and
its SHA-256 for the fixture packages of FingerprintTest, following the
published rules: keys "Source", "URL", "Version", "Files" in that order, no
white space, file entries "path", "sha256" and "size" (left out when 0), an
absent list as null, "<", ">", "&", U+2028 and U+2029 as \\u escapes, and
each byte that is not valid UTF-8 as \\ufffd.

Run: python3 tests/fingerprint_reference.py
"""
import codecs
import hashlib
import json

SENTINEL = "\ue000"  # not used by the fixtures; marks a replaced byte
codecs.register_error("perbyte", lambda e: (SENTINEL, e.start + 1))


def text(b):
    return b.decode("utf-8", errors="perbyte")


def record(source, url, version, files):
    rec = {"Source": text(source), "URL": text(url), "Version": text(version)}
    if files is None:
        rec["Files"] = None
    else:
        entries = []
        for path, sha, size in files:
            e = {"path": text(path), "sha256": text(sha)}
            if size != 0:
                e["size"] = size
            entries.append(e)
        rec["Files"] = entries
    s = json.dumps(rec, ensure_ascii=False, separators=(",", ":"))
    for ch, esc in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                    ("\u2028", "\\u2028"), ("\u2029", "\\u2029"), (SENTINEL, "\\ufffd")):
        s = s.replace(ch, esc)
    return s


FIXTURES = {
    "full": (b"files", b"https://cdn.example.test/pack?a=1&b=<2>",
             b"2.0 \xe2\x80\xa8 caf\xc3\xa9 \xff\xe2\x82 \"q\"\t\x01",
             [(b"UserData\\a.dds", b"4FA16D2848BE99953A1DD0573968D674D654A3100D104A4739AA8BF26AA3A1C5", 0),
              (b"Vehicles/Textures/CustomLiveries/b.dds",
               b"a074595c6b28af7ffb159cf46a0f40d340d037ee8f5e8da1dbbf60f4c54cdb9a", 123456789012)]),
    "no files": (b"", b"", b"", None),
}

for name, (source, url, version, files) in FIXTURES.items():
    s = record(source, url, version, files)
    print(name)
    print("  json:  ", s)
    print("  sha256:", hashlib.sha256(s.encode("utf-8")).hexdigest())
