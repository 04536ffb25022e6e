#!/usr/bin/python3
"""scripts/fetch-locked-packages installs a pinned archive only when it matches its SHA-512."""
import base64
import hashlib
import io
import json
import os
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "fetch-locked-packages")
NAME = "prebuilt-libs"


def npm_archive(files):
    """An archive laid out as the npm registry serves one: everything under package/."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for name, data in files.items():
            info = tarfile.TarInfo("package/" + name)
            info.size = len(data)
            info.mode = 0o755 if name.endswith(".so") else 0o644
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def sha512(data):
    return "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode("ascii")


class FetchLockedPackagesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.archive = npm_archive({"libfoo.so": b"\x7fELF library", "package.json": b"{}"})
        # What an earlier install left, which a refused fetch must keep.
        os.makedirs(os.path.join(self.root, "node_modules", NAME))
        with open(os.path.join(self.root, "node_modules", NAME, "old"), "w") as file:
            file.write("earlier install")

    def tearDown(self):
        self.dir.cleanup()

    def lock(self, resolved, integrity):
        package = {"version": "1.0.0", "integrity": integrity}
        if resolved:
            package["resolved"] = resolved
        lock = {"lockfileVersion": 3, "packages": {"": {}, "node_modules/" + NAME: package}}
        with open(os.path.join(self.root, "package-lock.json"), "w") as file:
            json.dump(lock, file)

    def run_fetch(self, served, integrity, resolved=True):
        path = os.path.join(self.root, "served.tgz")
        with open(path, "wb") as file:
            file.write(served)
        self.lock("file://" + path if resolved else None, integrity)
        return subprocess.run([sys.executable, SCRIPT, self.root], capture_output=True, text=True)

    def left(self):
        """What the folder holds besides the lockfile and the earlier install."""
        return sorted(set(os.listdir(self.root)) - {"node_modules", "package-lock.json"})

    def installed(self):
        folder = os.path.join(self.root, "node_modules", NAME)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else None

    def test_a_matching_archive_is_unpacked_as_npm_lays_it_out(self):
        result = self.run_fetch(self.archive, sha512(self.archive) + " sha1-ignored")
        self.assertEqual(result.returncode, 0, result.stderr)
        served = "file://" + os.path.join(self.root, "served.tgz")
        self.assertEqual(result.stdout.splitlines(), [
            f"fetch-locked-packages: fetching {NAME} 1.0.0 from {served} "
            "(given up after 60 s without an answer)",
            f"fetch-locked-packages: {NAME} 1.0.0 installed",
        ])
        self.assertEqual(self.installed(), ["libfoo.so", "package.json"])
        library = os.path.join(self.root, "node_modules", NAME, "libfoo.so")
        with open(library, "rb") as file:
            self.assertEqual(file.read(), b"\x7fELF library")
        self.assertTrue(os.access(library, os.X_OK))

    def test_what_cannot_be_checked_is_refused_and_nothing_changes(self):
        # A well-formed archive with other contents than the pinned one.
        tampered = npm_archive({"libfoo.so": b"\x7fELF altered", "package.json": b"{}"})
        cases = [
            ("a tampered archive", tampered, sha512(self.archive), True,
             "does not match the lockfile"),
            ("no SHA-512 recorded", self.archive, "sha1-" + base64.b64encode(
                hashlib.sha1(self.archive).digest()).decode(), True, "no sha512 integrity"),
            ("no address recorded", self.archive, sha512(self.archive), False, "no address"),
        ]
        for case, served, integrity, resolved, message in cases:
            with self.subTest(case):
                result = self.run_fetch(served, integrity, resolved)
                self.assertEqual(result.returncode, 1)
                self.assertIn("refused", result.stderr)
                self.assertIn(NAME, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.installed(), ["old"])
                self.assertEqual(self.left(), ["served.tgz"])

    def test_a_signal_while_a_server_keeps_silent_ends_the_fetch_and_leaves_nothing(self):
        # As behind a proxy that takes the connection and never answers.
        environment = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name), socket.create_server(
                ("127.0.0.1", 0)
            ) as server:
                url = f"http://127.0.0.1:{server.getsockname()[1]}/{NAME}.tgz"
                self.lock(url, sha512(self.archive))
                fetch = subprocess.Popen([sys.executable, SCRIPT, self.root], env=environment,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    # Bounds on waits for the program, not expectations of its speed.
                    server.settimeout(120)
                    connection, _ = server.accept()
                    with connection:
                        connection.settimeout(120)
                        request = b""
                        while b"\r\n\r\n" not in request:
                            request += connection.recv(4096) or b"\r\n\r\n"
                        fetch.send_signal(number)
                        out, err = fetch.communicate(timeout=120)
                finally:
                    if fetch.poll() is None:
                        fetch.kill()
                        fetch.communicate()
                self.assertEqual(self.installed(), ["old"])
                self.assertEqual(self.left(), [])
                self.assertEqual(fetch.returncode, -number, err)
                self.assertTrue(out.startswith(f"fetch-locked-packages: fetching {NAME} 1.0.0 "
                                               f"from {url} "), out)


if __name__ == "__main__":
    unittest.main()
