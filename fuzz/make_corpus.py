#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/<target>/. Run again after changing a seed."""
import io
import json
import os
import shutil
import stat
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
SIG = "A" * 86 + "=="


def manifest_game():
    return {"payload": {"version": "1.2.0", "minVersion": "1.0.0", "packs": [
        {"name": "base", "url": "https://updates.example.com/packs/base.zip", "sha256": SHA, "size": 1234,
         "targetDir": "", "format": "zip"},
        {"name": "maps <&>", "url": "https://updates.example.com/packs/maps.zip", "sha256": SHA.upper(),
         "size": 0, "targetDir": "data/maps", "format": ""}]}, "signature": SIG}


def manifest_launcher():
    return {"payload": {"version": "2.0.0", "minVersion": "1.5.0",
                        "launcherUrl": "https://updates.example.com/launcher/vessa.exe", "launcherSha256": SHA,
                        "updaterUrl": "https://updates.example.com/launcher/updater.exe", "updaterSha256": SHA},
            "signature": SIG + "\r\n"}


def zip_bytes(entries):
    """entries: (name, data, mode or None, compress)"""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, mode, compress in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            z.writestr(info, data)
    return buf.getvalue()


SEEDS = {
    "base64_decode": {
        "padded": b"SGVsbG8=", "two-pad": b"SGk=", "lines": b"AAAA\r\nBBBB\n", "signature": SIG.encode(),
        "bad": b"A=AA", "empty": b"",
    },
    "semver": {
        "pre": b"v1.2.3-beta.4\n1.2.3", "two": b"1.10\n1.9.9", "x": b"2.x.7\nV2", "big": b"99999999999999999999.1\n1",
    },
    "game_manifest": {
        "canonical": json.dumps(manifest_game(), separators=(",", ":")).encode(),
        "loose": json.dumps(manifest_game(), indent=2).replace('"payload"', '"PAYLOAD"').encode(),
        "null-packs": b'{"payload":{"version":"1","packs":null},"signature":""}',
        "overflow": b'{"payload":{"packs":[{"size":4e403}]}}',
        "unicode": '{"payload":{"version":"\\u2028\u00e9\\ud83d\\ude00","packs":[]}}'.encode(),
    },
    "launcher_manifest": {
        "canonical": json.dumps(manifest_launcher(), separators=(",", ":")).encode(),
        "minimal": b'{"payload":{"version":"1","launcherUrl":"u","launcherSha256":"h"},"signature":" x "}',
    },
    "json_writer": {
        "mixed": b'{"a":[1,-2,3.5,1e300,-0.0,18446744073709551615,true,false,null],"b":{"c":"\\u0000<>&"}}',
        "text": '"\u00e9\u2028\u2029\\ud83d\\ude00\\t\\n"'.encode(),
        "nested": b"[[[[{}]]],[]]",
        "doubles": b"[0.1,1e-7,123456789012345678901234567890,5e-324,1.7976931348623157e308]",
    },
    "url_host": {
        "plain": b"https://updates.example.com/channels/stable/game_manifest.json",
        "userinfo": b"https://updates.example.com:443@evil.example/m.json",
        "fragment": b"https:/evil.example/#x://updates.example.com/",
        "http": b"http://updates.example.com/m.json",
        "loopback": b"https://127.evil.example/x",
        "ipv6": b"https://[::1]:8443/x",
        "short-ip": b"https://127.1/",
        "relative": b"../other/place?q=1#f",
    },
    "install_records": {
        "records": json.dumps({"base": {"sha256": SHA, "appliedAt": 1700000000000},
                               "maps": {"sha256": "", "appliedAt": None}, "odd": 3}, indent=2).encode(),
        "version": b'{\n  "version": "1.2.0",\n  "updatedAt": 1700000000000\n}',
        "not-object": b"[1,2]",
    },
    "lock_payload": {
        "dead": b'{"pid":2147483646,"startedAt":1700000000000}',
        "init": b'{"pid":1,"startedAt":0}',
        "negative": b'{"pid":-1}',
        "garbage": b"\x00\xffnot json",
    },
    "registry_file": {
        "settings": ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Vessa\\Fuzz]\r\n"
                     "\"ResolutionIndex\"=dword:00000003\r\n\"Name\"=\"a \\\"quoted\\\" \\\\ text\"\r\n"
                     "\"Blob\"=hex:01,02,03\r\n\r\n").encode(),
        "bom": b"\xef\xbb\xbfWindows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n\"a\"=dword:ffffffff\n",
        "header-only": b"Windows Registry Editor Version 5.00\r\n",
    },
    "zip_extract": {
        "plain": zip_bytes([("a.txt", b"hello", None, False), ("dir/b.bin", b"\x00" * 300, None, True),
                            ("dir/", b"", None, False)]),
        "climb": zip_bytes([("ok.txt", b"1", None, False), ("../escape.txt", b"2", None, False)]),
        "absolute": zip_bytes([("/tmp/abs.txt", b"3", None, False)]),
        "backslash": zip_bytes([("..\\win.txt", b"4", None, False)]),
        "symlink": zip_bytes([("link", b"../../outside", stat.S_IFLNK | 0o777, False),
                              ("link/inside.txt", b"5", None, False)]),
        "exec": zip_bytes([("run.sh", b"#!/bin/sh\n", stat.S_IFREG | 0o755, True)]),
        "twice": zip_bytes([("same.txt", b"first", None, False), ("same.txt", b"second", None, True)]),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
