#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/<target>/. Run again after changing a seed; inputs
kept from fuzz runs (files of other names) are left as they are."""
import io
import json
import os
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


def file_index(chunked=False, path="bin/game", offset=100):
    big = {"path": "data/big.pak", "size": 8 << 20, "sha256": SHA, "offset": 200, "headerSize": 42,
           "compressedSize": 8 << 20, "method": 0, "crc32": 7, "mode": 420, "chunks": [SHA] * 8}
    return {"packSha256": SHA, "packSize": (9 << 20) if chunked else 1000, "entries": [
        {"path": "bin/", "size": 0, "sha256": SHA, "offset": 0, "headerSize": 34, "compressedSize": 0,
         "method": 0, "crc32": 0, "mode": 493},
        {"path": path, "size": 70, "sha256": SHA, "offset": offset, "headerSize": 38, "compressedSize": 50,
         "method": 8, "crc32": 4294967295, "mode": 493}] + ([big] if chunked else [])}


def index_document():
    return {"payload": {"kind": "file-indexes", "version": "1.2.0", "packs": [
        {"pack": "base", "packSha256": SHA, "url": "https://updates.example.com/packs/%s.index.json" % SHA,
         "sha256": SHA, "size": 1234}]}, "signature": SIG}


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


def with_options(options, data):
    """A seed whose first byte picks the target's options."""
    return bytes([options]) + data


MANY_FILES = zip_bytes([("bin/run.sh", b"#!/bin/sh\necho hi\n", stat.S_IFREG | 0o755, True),
                        ("data/", b"", None, False)] +
                       [("data/f%d.txt" % i, (b"file %d " % i) * (i * 7 + 1), None, i % 2 == 0) for i in range(8)] +
                       [("Data/F0.TXT", b"case", None, False), ("empty.bin", b"", None, False)])

# Bridge operations by their place in the bridge's sorted table (the first byte of a bridge_args seed).
BRIDGE_OPS = sorted([
    "GetStatus", "GetPaths", "GetGameHealth", "ShowWindow", "HideWindow", "ToggleWindow", "Log", "Debug", "Info",
    "Warn", "Error", "LogBoot", "CheckGameHealth", "CheckAndUpdateGamePacks", "DownloadGamePacks", "RepairGamePacks",
    "FetchGamePacksManifest", "ApplyGamePacksUpdate", "CheckForGameUpdate", "CancelGameUpdate", "ResumeGameUpdate",
    "SetDownloadSpeedLimit", "CheckMiniUpdate", "CheckAndUpdateLauncher", "AutoCheckMiniUpdateOnBoot",
    "ApplyMiniUpdate", "StartGame", "ApplySettings", "OpenLogFolder", "WriteGameVersion", "ReadGameVersion"])


def bridge_call(op, args):
    return bytes([BRIDGE_OPS.index(op)]) + json.dumps(args).encode()


def channel_seed(options, game_payload, launcher_payload, pack, launcher):
    sep = b"\n--\n"
    enc = lambda v: v if isinstance(v, bytes) else json.dumps(v).encode()
    return bytes([options]) + sep.join([enc(game_payload), enc(launcher_payload), pack, launcher])


def sha256_hex(data):
    import hashlib
    return hashlib.sha256(data).hexdigest()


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
    "file_index": {
        "index": json.dumps(file_index(), separators=(",", ":")).encode(),
        "chunked": json.dumps(file_index(chunked=True), separators=(",", ":")).encode(),
        "document": json.dumps(index_document(), indent=2).encode(),
        "escape": json.dumps(file_index(path="../x")).encode(),
        "overlap": json.dumps(file_index(offset=10)).encode(),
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
    "zip_extract_threads": {
        "four-beside": with_options(0x0f, MANY_FILES),
        "two-occupied": with_options(0x11, MANY_FILES),
        "three-link-in-game": with_options(0x2a, MANY_FILES),
        "one-fresh": with_options(0x04, MANY_FILES),
        "twice-beside": with_options(0x0b, zip_bytes([("same.txt", b"first", None, False),
                                                      ("same.txt", b"second", None, True)])),
        "climb-threads": with_options(0x03, zip_bytes([("ok.txt", b"1", None, False), ("../escape.txt", b"2", None,
                                                                                       False)])),
        "symlink-beside": with_options(0x0d, zip_bytes([("link", b"../../outside", stat.S_IFLNK | 0o777, False),
                                                        ("link/inside.txt", b"5", None, False)])),
    },
    "launcher_update_state": {
        "handed-over": json.dumps({"version": "2.0.0", "launcherSha256": SHA, "fromVersion": "1.0.0",
                                   "state": "handed_over", "updatedAt": 1700000000000}, indent=2).encode(),
        "failed": json.dumps({"version": "2.0.0", "launcherSha256": SHA.upper() + " ", "state": "failed",
                              "detail": "new launcher did not start", "updatedAt": 1700000000000}).encode(),
        "replaced": b'{"version":"2.0.0","launcherSha256":"ab","state":"replaced","reportedVersion":"1.9.0"}',
        "started-marker": b'{"pid":4242,"version":"2.0.0"}',
        "far-past": b'{"launcherSha256":"ab","version":"9.0.0","state":"failed","updatedAt":-9223372036854775808}',
        "far-future": b'{"launcherSha256":"ab","version":"9.0.0","state":"failed","updatedAt":9223372036854775807}',
        "wrong-kind": b'{"version":2,"updatedAt":"soon"}',
        "case": b'{"VERSION":"2.0.0","LauncherSHA256":"ab","State":"failed","UPDATEDAT":1}',
    },
    "http_head": {
        "resumed": b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n\r\n",
        "redirect-chain": b"HTTP/1.1 302 Found\r\nLocation: /packs/other.zip\r\n\r\nHTTP/1.1 200 OK\r\n"
                          b"Content-Length: 5\r\nAccept-Ranges: bytes\r\n\r\n",
        "redirect-away": b"HTTP/1.1 301 Moved\r\nLocation: https://updates.example.com@evil.example/x\r\n\r\n",
        "continue": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/2 200\r\ncontent-length: 9223372036854775807\r\n\r\n",
        "huge-resume": b"HTTP/1.1 206 Partial\r\nContent-Length: 9223372036854775000\r\n\r\n",
        "odd-range": b"HTTP/1.1 206 x\r\nContent-Range: bytes */ 5000\r\nContent-Range: a/b/c\r\n\r\n",
    },
    "bridge_args": {
        "start-game": bridge_call("StartGame", [{"resolutionIndex": 3, "windowMode": True, "volumeLevel": 80,
                                                 "musicEnabled": True, "soundEnabled": False}]),
        "apply-mini": bridge_call("ApplyMiniUpdate", [manifest_launcher()]),
        "apply-packs": bridge_call("ApplyGamePacksUpdate", [manifest_game(), True]),
        "log": bridge_call("Log", ["info", "launcher", "hello", "detail", {"k": "v"}]),
        "error": bridge_call("Error", ["launcher", "failed", "disk full", None]),
        "speed": bridge_call("SetDownloadSpeedLimit", [4294967296]),
        "version": bridge_call("WriteGameVersion", ["1.2.3"]),
        "wrong-count": bridge_call("StartGame", []),
        "negative": bridge_call("StartGame", [{"resolutionIndex": -1, "volumeLevel": 1.5}]),
    },
    "call_message": {
        "status": b'{"id":1,"method":"GetStatus","args":[]}',
        "no-args": b'{"id":9007199254740993,"method":"ShowWindow"}',
        "nested": json.dumps({"id": -3, "method": "Log", "args": ["info", "launcher", "\u2028</script>",
                                                                  "", {"a": "\u00e9"}]}).encode(),
        "float-id": b'{"id":1.5,"method":"GetStatus"}',
        "args-object": b'{"id":2,"method":"StartGame","args":{"resolutionIndex":1}}',
        "empty-method": b'{"id":3,"method":"","args":null}',
    },
    "hand_over": {
        "plain": b'{"args":["--x","a b"],"workDir":"C:\\\\Games\\\\Vessa"}',
        "newline": b'{"args":[],"workDir":"/home/u"}\n',
        "as-args": b"--show\x00caf\xc3\xa9\x00/work dir",
        "bad-utf8": b"\xff\xfe\x00/tmp",
        "not-text": b'{"args":[1],"workDir":"/"}',
    },
    "page_request": {
        "gtk-root": b"vessa://ui/",
        "gtk-case": b"VESSA://UI/assets/app.js?v=1#top",
        "win-index": b"https://vessa-launcher.invalid/index.html",
        "win-longer-host": b"https://vessa-launcher.invalid.evil.example/index.html",
        "userinfo": b"https://vessa-launcher.invalid@evil.example/",
        "climb": b"vessa://ui/../index.html",
        "escaped": b"https://vessa-launcher.invalid/%2e%2e/index.html",
        "port": b"vessa://ui:80/index.html",
    },
    "updater_args": {
        "full": b"--from\x00/opt/vessa/staging/new\x00--to\x00/opt/vessa/vessa-launcher\x00--restart\x00"
                b"--wait-start\x00120",
        "missing-to": b"--from\x00new",
        "zero-wait": b"--from\x00a\x00--to\x00b\x00--wait-start\x00000000",
        "value-like-option": b"--from\x00--to\x00--to\x00--from",
    },
    "channel_verify": {
        "sound": channel_seed(
            1,
            {"version": "1.2.0", "minVersion": "1.0.0", "packs": [
                {"name": "base", "url": "https://updates.example.com/packs/a.zip", "sha256": sha256_hex(MANY_FILES),
                 "size": len(MANY_FILES), "targetDir": "", "format": "zip"},
                {"name": "more", "url": "https://updates.example.com/packs/b.zip", "sha256": sha256_hex(MANY_FILES),
                 "size": len(MANY_FILES), "targetDir": "data/more"}]},
            {"version": "2.0.0", "launcherUrl": "https://updates.example.com/launcher/1/vessa-launcher",
             "launcherSha256": sha256_hex(b"launcher")},
            MANY_FILES, b"launcher"),
        "escapes": channel_seed(
            2,
            {"version": "1.2", "packs": [
                {"name": "up", "url": "https://h.example/%2e%2e/beside/a.zip", "sha256": SHA, "size": 1},
                {"name": "up2", "url": "http://h.example/packs/../../beside/a.zip", "sha256": SHA, "size": -1},
                {"name": "up", "url": "https://h.example/packs/a.zip?x", "sha256": "zz", "targetDir": "../x"}]},
            {"version": "2.0.0-beta", "minVersion": "3.0.0", "launcherUrl": "https://h.example/packs%2fb.zip",
             "launcherSha256": SHA, "updaterUrl": "https://h.example/%ZZ", "updaterSha256": ""},
            zip_bytes([("../evil.txt", b"x", None, False)]), b""),
        "unsigned": channel_seed(0, b'{"payload":{"packs":[]},"signature":"AAAA"}', b"not json", b"PK\x03\x04", b""),
    },
}


def main():
    for target, seeds in SEEDS.items():
        # Files of the folder that are not written here (inputs kept from a fuzz run) stay.
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
