"""Packs the built client for the setup program.

Usage: setup_payload.py CLIENT_EXE OUT_GZ OUT_DIGEST_CPP VERSION

Writes one gzip member whose file-name field is "KRV-Client.exe" (and whose
time stamp is zero, so that equal clients give equal payloads), and a C++
source that defines the client's SHA-256 as 64 lower-case hex characters
and the client's version.
"""
import gzip
import hashlib
import sys


def main():
    client, out_gz, out_cpp, version = sys.argv[1:5]
    with open(client, "rb") as f:
        data = f.read()
    with open(out_gz, "wb") as raw:
        with gzip.GzipFile(filename="KRV-Client.exe", mode="wb", fileobj=raw, mtime=0,
                           compresslevel=9) as gz:
            gz.write(data)
    digest = hashlib.sha256(data).hexdigest()
    text = ("// Generated from the built client; do not edit.\n"
            "namespace krv::setup {\n"
            f"extern const char kPayloadDigest[] = \"{digest}\";\n"
            f"extern const char kPayloadVersion[] = \"{version}\";\n"
            "}\n")
    with open(out_cpp, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
