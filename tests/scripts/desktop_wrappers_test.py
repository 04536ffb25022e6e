#!/usr/bin/python3
# The wrappers that give a test a private home (tests/support/with-desktop, with-keyring,
# with-pulseaudio): whatever their command leaves in that home, the wrapper's status is the
# command's and nothing stays behind. The private desktop's session bus and locale.
import os
import signal
import subprocess
import tempfile
import unittest

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
WRAPPERS = ["with-desktop", "with-keyring", "with-pulseaudio"]

# Shell commands run inside a wrapper, and the status each ends with. Each writes its HOME to the
# file named by $1 first.
LEFT_RUNNING = (
    # A service that the session started and that is still going when the command ends, writing
    # into the runtime folder until it is ended.
    'setsid sh -c \'while :; do echo >"$XDG_RUNTIME_DIR/alive.$$"; sleep 0.05; done\' '
    "</dev/null >/dev/null 2>&1 &"
)
MOUNTED = (
    # What a document portal leaves: a file system mounted in the runtime folder.
    'mkdir "$XDG_RUNTIME_DIR/doc" && mount -t tmpfs tolvane-test "$XDG_RUNTIME_DIR/doc" && '
    ': >"$XDG_RUNTIME_DIR/doc/file"'
)
CASES = [
    ("the command's status alone", "exit 7", 7),
    ("a process left running", LEFT_RUNNING + "\nexit 5", 5),
    ("a mount left behind", MOUNTED + " || exit 99\nexit 3", 3),
    ("a mount and a process left behind", MOUNTED + " || exit 99\n" + LEFT_RUNNING, 0),
]


def can_mount():
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as folder:
        if subprocess.run(["mount", "-t", "tmpfs", "tolvane-test", folder]).returncode != 0:
            return False
        subprocess.run(["umount", folder], check=True)
    return True


def processes_in(home):
    """The processes whose HOME is `home`."""
    wanted = b"HOME=" + home.encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as file:
                if wanted in file.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def mounts_under(home):
    with open("/proc/self/mountinfo") as file:
        points = [line.split()[4] for line in file]
    return [point for point in points if point == home or point.startswith(home + "/")]


class DesktopWrappersTest(unittest.TestCase):
    def run_wrapped(self, wrapper, script, environment=None):
        """Runs `script` in the wrapper; returns its status, the home it had and its output."""
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "home")
            result = subprocess.run(
                [os.path.join(SUPPORT, wrapper), "/bin/sh", "-c",
                 'echo "$HOME" >"$1"\n' + script, "sh", report],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                env=environment, timeout=120)
            with open(report) as file:
                home = file.read().strip()
        # Whatever a failed case left is ended here, not by a later case.
        self.addCleanup(self.end_processes, home)
        return result.returncode, home, result.stdout.decode(errors="replace")

    @staticmethod
    def end_processes(home):
        for pid in processes_in(home):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for point in reversed(sorted(mounts_under(home))):
            subprocess.run(["umount", "-l", point])
        subprocess.run(["rm", "-rf", "--one-file-system", home])

    def test_the_status_is_the_commands_and_nothing_stays(self):
        mounting = can_mount()
        not_run = []
        for wrapper in WRAPPERS:
            for name, script, status in CASES:
                if "mount -t" in script and not mounting:
                    not_run.append("%s: %s" % (wrapper, name))
                    continue
                with self.subTest(wrapper=wrapper, case=name):
                    returned, home, output = self.run_wrapped(wrapper, script)
                    self.assertTrue(home.startswith("/"), output)
                    self.assertEqual(returned, status, output)
                    self.assertEqual(processes_in(home), [], output)
                    self.assertEqual(mounts_under(home), [], output)
                    self.assertFalse(os.path.lexists(home), output)
        if not_run:
            self.skipTest("the other rows passed; these need root: " + "; ".join(not_run))

    def test_the_desktops_session_bus_starts_only_the_accessibility_bus(self):
        # Any other service of the machine would run on it, and outlive it.
        returned, _, output = self.run_wrapped(
            "with-desktop",
            "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.ListActivatableNames")
        self.assertEqual(returned, 0, output)
        names = sorted(line.split('"')[1] for line in output.splitlines() if "string " in line)
        self.assertEqual(names, ["org.a11y.Bus", "org.freedesktop.DBus"], output)

    def test_the_desktop_has_a_utf8_locale_whatever_the_callers(self):
        # A terminal on the desktop takes typed text in a UTF-8 locale only.
        for caller in [{}, {"LANG": "C"}, {"LC_ALL": "C", "LANGUAGE": "en"}, {"LC_CTYPE": "POSIX"}]:
            with self.subTest(caller=caller):
                environment = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/")}
                environment.update(caller)
                returned, _, output = self.run_wrapped(
                    "with-desktop", 'echo "charmap: $(locale charmap)"', environment)
                self.assertEqual(returned, 0, output)
                self.assertIn("charmap: UTF-8\n", output)


if __name__ == "__main__":
    unittest.main()
