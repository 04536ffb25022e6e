#!/usr/bin/python3
"""scripts/install-deps on machines of several kinds: without sudo, with login services that its
packages enable, with and without the Chinese locale. Debian's tools are stood in for by small
scripts that note how they were called; the script's own work (on a stand-in for /etc) is real."""
import base64
import hashlib
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts")
SCRIPT = os.path.join(SCRIPTS, "install-deps")

# The real commands the script runs besides those stood in for below.
REAL = ["bash", "cat", "cmp", "comm", "cp", "dirname", "env", "find", "grep", "rm", "sed",
        "setpriv", "sort", "stat", "tee", "tr"]

# Stand-ins for Debian's tools; each notes its call in $LOG.
FAKES = {
    "id": 'case "$1" in -u) echo "$FAKE_UID" ;; -un) echo person ;; esac\n',
    "dpkg-query": 'for package; do :; done\n'
                  '/bin/grep -qx "$package" "$FAKE/missing" && exit 1\n'
                  'printf "install ok installed"\n',
    "apt-get": 'echo "apt-get $*" >>"$LOG"\n'
               'case " $* " in *" install "*) . "$FAKE/install-hook" ;; esac\n',
    "sudo": 'echo "sudo $1" >>"$LOG"\nexec "$@"\n',
    "locale": '/bin/cat "$FAKE/locales"\n',
    "locale-gen": 'echo "locale-gen $*" >>"$LOG"\n',
    "update-alternatives": 'case "$1" in\n'
                           '  --get-selections) /bin/cat "$FAKE/alternatives" ;;\n'
                           '  --list) /bin/cat "$FAKE/choices-$2" 2>/dev/null || exit 2 ;;\n'
                           '  *) echo "update-alternatives $*" >>"$LOG" ;;\n'
                           'esac\n',
}

COMMENTED = "# zh_CN.GBK GBK\n# zh_CN.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n"
REGISTERED = "# zh_CN.GBK GBK\nzh_CN.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n"


class Machine:
    """A copy of the script with the stand-ins on its PATH and a folder standing for /etc."""

    def __init__(self, test):
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        top = folder.name
        self.top = top
        self.repo = os.path.join(top, "repo")
        os.makedirs(os.path.join(self.repo, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.repo, "scripts", "install-deps"))
        self.bin = os.path.join(top, "bin")
        self.fake = os.path.join(top, "fake")
        self.etc = os.path.join(top, "etc")
        self.log = os.path.join(top, "log")
        for folder in (self.bin, self.fake, self.etc):
            os.makedirs(folder)
        for name in REAL:
            os.symlink(shutil.which(name), os.path.join(self.bin, name))
        for name, body in FAKES.items():
            self.write(os.path.join(self.bin, name), "#!/bin/sh\n" + body, 0o755)
        self.write(os.path.join(self.fake, "install-hook"), "")
        self.write(os.path.join(self.fake, "alternatives"), "")
        self.write(self.log, "")

    @staticmethod
    def write(path, text, mode=0o644):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)
        os.chmod(path, mode)

    def run(self, *args, uid=1000, sudo=True, missing=(), locales="", locale_gen=REGISTERED):
        if not sudo:
            os.remove(os.path.join(self.bin, "sudo"))
        self.write(os.path.join(self.fake, "missing"), "".join(p + "\n" for p in missing))
        self.write(os.path.join(self.fake, "locales"), locales)
        if locale_gen is not None:
            self.write(os.path.join(self.etc, "locale.gen"), locale_gen)
        env = {"PATH": self.bin, "FAKE": self.fake, "LOG": self.log, "FAKE_UID": str(uid),
               "TOLVANE_ETC_DIR": self.etc}
        return subprocess.run([os.path.join(self.repo, "scripts", "install-deps"), *args],
                              env=env, capture_output=True, text=True)

    def calls(self):
        with open(self.log) as file:
            return file.read().splitlines()


class InstallDepsTest(unittest.TestCase):
    def test_without_sudo_it_says_what_to_do_before_anything_else(self):
        cases = [
            # case, uid, sudo, missing, locale.gen, arguments, refused, first call
            ("a person without sudo, a package missing", 1000, False, ["cmake"],
             REGISTERED, [], True, None),
            ("a person without sudo, the locale to generate", 1000, False, [], COMMENTED,
             ["--tests"], True, None),
            ("a person without sudo, nothing to install", 1000, False, [], REGISTERED, [],
             False, None),
            ("a person with sudo", 1000, True, ["cmake"], REGISTERED, [], False,
             "sudo apt-get"),
            ("root without sudo", 0, False, ["cmake"], REGISTERED, [], False,
             "apt-get -o DPkg::Lock::Timeout=600 update"),
        ]
        for case, uid, sudo, missing, locale_gen, args, refused, first in cases:
            with self.subTest(case):
                machine = Machine(self)
                result = machine.run(*args, uid=uid, sudo=sudo, missing=missing,
                                     locales="zh_CN.utf8\n", locale_gen=locale_gen)
                if refused:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertTrue(result.stderr.startswith(
                        "install-deps: installing needs root, and this system has no sudo"),
                        result.stderr)
                    self.assertIn("su - -c 'apt-get install sudo && adduser person sudo'",
                                  result.stderr)
                    step = os.path.join(machine.repo, "scripts", "install-deps")
                    self.assertIn(f"su -c '{' '.join([step, *args])}'", result.stderr)
                    self.assertEqual(machine.calls(), [])
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertNotIn("sudo", result.stderr)
                    calls = machine.calls()
                    self.assertEqual(calls[0] if calls else None, first)

    def test_the_login_session_is_kept_as_it_was(self):
        # What the packages' install scripts do: enable user units for every user (again for
        # one enabled before), add an autostart entry, take over an alternative by priority and
        # add a new one; and then the install succeeds or fails.
        for case, status in [("the install succeeds", 0), ("the install fails", 100)]:
            with self.subTest(case):
                machine = Machine(self)
                user = os.path.join(machine.etc, "systemd", "user")
                before = os.path.join(user, "sockets.target.wants", "dirmngr.socket")
                os.makedirs(os.path.dirname(before))
                os.symlink("/usr/lib/systemd/user/dirmngr.socket", before)
                machine.write(os.path.join(machine.fake, "alternatives"),
                              "x-window-manager  auto  /usr/bin/xfwm4\n"
                              "x-www-browser     auto  /usr/bin/firefox-esr\n")
                machine.write(os.path.join(machine.fake, "install-hook"), f"""
                    cd "{user}"
                    /bin/mkdir -p default.target.wants graphical-session-pre.target.wants
                    /bin/ln -sf /usr/lib/systemd/user/pulseaudio.service default.target.wants/
                    /bin/ln -sf /usr/lib/systemd/user/pulseaudio.socket sockets.target.wants/
                    /bin/ln -sf /usr/lib/systemd/user/dirmngr.socket sockets.target.wants/
                    /bin/ln -sf /usr/lib/systemd/user/gcr-ssh-agent.service \\
                      graphical-session-pre.target.wants/
                    /bin/mkdir -p "{machine.etc}/xdg/autostart"
                    echo "[Desktop Entry]" >"{machine.etc}/xdg/autostart/pulseaudio.desktop"
                    echo "x-window-manager  auto  /usr/bin/openbox
                    x-www-browser     auto  /usr/bin/firefox-esr
                    x-terminal-emulator  auto  /usr/bin/lxterminal" >"$FAKE/alternatives"
                    exit {status}
                    """)
                result = machine.run(uid=0, missing=["cmake"])
                self.assertEqual(result.returncode, status, result.stderr)
                links = sorted(
                    os.path.relpath(os.path.join(folder, name), user)
                    for folder, _, names in os.walk(user) for name in names)
                self.assertEqual(links, ["sockets.target.wants/dirmngr.socket"])
                self.assertIn("disabled again for every user the login services the new "
                              "packages enabled: gcr-ssh-agent.service pulseaudio.service "
                              "pulseaudio.socket", result.stdout)
                self.assertEqual(
                    [call for call in machine.calls() if not call.startswith("apt-get")],
                    ["update-alternatives --set x-window-manager /usr/bin/xfwm4"])
                # Autostart entries are the packages' configuration files: left as installed.
                self.assertTrue(os.path.exists(
                    os.path.join(machine.etc, "xdg/autostart/pulseaudio.desktop")))

    def test_a_system_without_a_terminal_is_left_one_that_takes_dictations(self):
        xterms = "/usr/bin/koi8rxterm\n/usr/bin/lxterm\n/usr/bin/uxterm\n"
        every = "/usr/bin/alacritty\n" + xterms + "/usr/bin/lxterminal\n"
        cases = [
            # case, x-terminal-emulator before and after the packages, its choices, the call
            ("none before, XTerm's chosen by priority", None, "auto /usr/bin/lxterm", every,
             "update-alternatives --set x-terminal-emulator /usr/bin/lxterminal"),
            ("none before, LXTerminal half-installed", None, "auto /usr/bin/lxterm",
             "/usr/bin/alacritty\n" + xterms,
             "update-alternatives --set x-terminal-emulator /usr/bin/alacritty"),
            ("none before, only XTerm's installed", None, "auto /usr/bin/lxterm", xterms, None),
            ("none before, LXTerminal chosen by priority", None, "auto /usr/bin/lxterminal",
             every, None),
            ("one before, left to the priorities", "auto /usr/bin/gnome-terminal.wrapper",
             "auto /usr/bin/lxterm", every,
             "update-alternatives --set x-terminal-emulator /usr/bin/gnome-terminal.wrapper"),
            ("XTerm chosen by hand before", "manual /usr/bin/xterm", "manual /usr/bin/xterm",
             every, None),
        ]
        for case, before, after, choices, call in cases:
            with self.subTest(case):
                machine = Machine(self)
                if before:
                    machine.write(os.path.join(machine.fake, "alternatives"),
                                  f"x-terminal-emulator {before}\n")
                machine.write(os.path.join(machine.fake, "install-hook"), f"""
                    echo "x-terminal-emulator {after}" >"$FAKE/alternatives"
                    echo "{choices}" >"$FAKE/choices-x-terminal-emulator"
                    """)
                result = machine.run(uid=0, missing=["cmake"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(
                    [c for c in machine.calls() if c.startswith("update-alternatives")],
                    [call] if call else [])
                chosen = "install-deps: chose /usr/bin/"
                if call and before is None:
                    self.assertIn(chosen + call.split("/")[-1] + " as x-terminal-emulator, "
                                  "a terminal that takes dictations", result.stdout)
                else:
                    self.assertNotIn(chosen, result.stdout)

    def test_the_chinese_locale_is_registered_and_generated_without_removing_any(self):
        cases = [
            # case, locale.gen, generated locales, locale.gen after, locale-gen called
            ("listed but commented out", COMMENTED, "", REGISTERED, True),
            ("made by hand, not listed: the next locale-gen would remove it", COMMENTED,
             "C.utf8\nzh_CN.utf8\n", REGISTERED, True),
            ("not in the list at all", "en_US.UTF-8 UTF-8\n", "",
             "en_US.UTF-8 UTF-8\nzh_CN.UTF-8 UTF-8\n", True),
            ("no list", None, "", "zh_CN.UTF-8 UTF-8\n", True),
            ("listed, not generated", REGISTERED, "C.utf8\n", REGISTERED, True),
            ("listed and generated", REGISTERED, "zh_CN.utf8\n", REGISTERED, False),
        ]
        for case, locale_gen, locales, after, generated in cases:
            with self.subTest(case):
                machine = Machine(self)
                result = machine.run("--tests", uid=0, locales=locales, locale_gen=locale_gen)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(machine.etc, "locale.gen")) as file:
                    self.assertEqual(file.read(), after)
                self.assertEqual(machine.calls(),
                                 ["locale-gen --keep-existing"] if generated else [])


    @unittest.skipUnless(os.geteuid() == 0, "needs root, to run the install step as root")
    def test_as_root_in_a_persons_checkout_the_libraries_are_fetched_as_its_owner(self):
        machine = Machine(self)
        shutil.copy(os.path.join(SCRIPTS, "fetch-locked-packages"),
                    os.path.join(machine.repo, "scripts"))
        archive = io.BytesIO()
        with tarfile.open(fileobj=archive, mode="w:gz") as tar:
            info = tarfile.TarInfo("package/libfoo.so")
            info.size = 4
            tar.addfile(info, io.BytesIO(b"\x7fELF"))
        served = os.path.join(machine.top, "served.tgz")
        with open(served, "wb") as file:
            file.write(archive.getvalue())
        digest = base64.b64encode(hashlib.sha512(archive.getvalue()).digest()).decode()
        sherpa = os.path.join(machine.repo, "third_party", "sherpa-onnx")
        machine.write(os.path.join(sherpa, "package-lock.json"), json.dumps({"packages": {
            "node_modules/prebuilt": {"version": "1.0.0", "resolved": "file://" + served,
                                      "integrity": "sha512-" + digest}}}))
        person = 65534
        for folder, names, files in os.walk(machine.repo):
            for name in [folder, *(os.path.join(folder, n) for n in names + files)]:
                os.lchown(name, person, person)
        os.chmod(machine.top, 0o755)
        result = machine.run(uid=0)
        self.assertEqual(result.returncode, 0, result.stderr)
        modules = os.path.join(sherpa, "node_modules")
        for path in (modules, os.path.join(modules, ".tolvane-lock"),
                     os.path.join(modules, "prebuilt", "libfoo.so")):
            self.assertEqual(os.stat(path).st_uid, person, path)


if __name__ == "__main__":
    unittest.main()
