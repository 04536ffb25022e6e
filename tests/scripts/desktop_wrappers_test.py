#!/usr/bin/python3
# The wrappers of the tests (tests/support/with-desktop, with-keyring, with-pulseaudio, which give
# their command a private home, and with-xvfb): the wrapper's status is its command's, and
# however it ends (its command's end, whatever that left running or mounted, a signal, killed)
# nothing stays behind. The private desktop's session bus and locale.
import os
import signal
import subprocess
import tempfile
import time
import unittest
import uuid

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
# The wrappers that give their command a home of its own, and all of them.
HOMES = ["with-desktop", "with-keyring", "with-pulseaudio"]
ALL = HOMES + ["with-xvfb"]
# Every process that a run starts carries this variable, also one that changed its HOME.
MARK = "TOLVANE_WRAPPER_TEST"

# Shell lines run inside a wrapper.
LEFT_RUNNING = (
    # A service that the session started and that is still going when the command ends, writing
    # into the runtime folder until it is ended.
    'setsid sh -c \'while :; do echo >"$XDG_RUNTIME_DIR/alive.$$"; sleep 0.05; done\' '
    "</dev/null >/dev/null 2>&1 &"
)
CHANGED_HOME = (
    # A process that moved to another home, and would make the private one again.
    'home=$HOME; HOME=/nonexistent setsid sh -c \'while :; do mkdir -p "$0/again"; sleep 0.05; '
    'done\' "$home" </dev/null >/dev/null 2>&1 &'
)
MOUNTED = (
    # What a document portal leaves: a file system mounted in the runtime folder.
    'mkdir "$XDG_RUNTIME_DIR/doc" && mount -t tmpfs tolvane-test "$XDG_RUNTIME_DIR/doc" && '
    ': >"$XDG_RUNTIME_DIR/doc/file"'
)
BACKGROUND = "sleep 600 </dev/null >/dev/null 2>&1 &"
# (name, the command's lines, its status, the wrappers it runs in)
ENDINGS = [
    ("the command's status alone", "exit 7", 7, ALL),
    ("a child left in the background", BACKGROUND + "\nexit 3", 3, ALL),
    ("a process left running", LEFT_RUNNING + "\nexit 5", 5, HOMES),
    ("a process that changed its HOME", CHANGED_HOME + "\nexit 6", 6, HOMES),
    ("a mount left behind", MOUNTED + " || exit 99\nexit 3", 3, HOMES),
    ("a mount and a process left behind", MOUNTED + " || exit 99\n" + LEFT_RUNNING, 0, HOMES),
]


def children(pid):
    found = []
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % name, "rb") as file:
                if name.isdigit() and int(file.read().rsplit(b")", 1)[1].split()[1]) == pid:
                    found.append(int(name))
        except (OSError, IndexError, ValueError):
            pass
    return found


def kill_tree(pid):
    """What ctest does at a test's timeout: the process stopped, its children so, then killed."""
    os.kill(pid, signal.SIGSTOP)
    for child in children(pid):
        kill_tree(child)
    os.kill(pid, signal.SIGKILL)


# A wrapper ended from outside while its command runs (with a child of its own): (how, what it
# does to the wrapper's process, the wrapper's status (-N: killed by signal N), the wrappers, the
# command's first lines).
ENDED = [
    ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM), 143, ALL, ""),
    ("SIGINT", lambda pid: os.kill(pid, signal.SIGINT), 130, ["with-desktop"], ""),
    ("SIGHUP", lambda pid: os.kill(pid, signal.SIGHUP), 129, ["with-desktop"], ""),
    ("SIGKILL", lambda pid: os.kill(pid, signal.SIGKILL), -9, ["with-desktop", "with-xvfb"], ""),
    ("ctest's timeout", kill_tree, -9, ["with-desktop", "with-pulseaudio"], ""),
    # The outer wrapper leaves the inner one to end what it started and to remove its home, also
    # when that takes a while.
    ("SIGTERM to nested wrappers, ignored", lambda pid: os.kill(pid, signal.SIGTERM), 143,
     ["with-pulseaudio with-keyring"], "trap '' TERM\n"),
]

def can_mount():
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as folder:
        if subprocess.run(["mount", "-t", "tmpfs", "tolvane-test", folder]).returncode != 0:
            return False
        subprocess.run(["umount", folder], check=True)
    return True


def processes_marked(mark):
    """The processes of the run marked `mark`."""
    wanted = ("%s=%s" % (MARK, mark)).encode()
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
    def start(self, wrapper, script, environment=None):
        """Starts `script` in the wrapper, with the name of a file for its HOME as $1 (written
        first); returns the process, the run's mark, that file and the file of its output."""
        mark = uuid.uuid4().hex
        environment = dict(os.environ if environment is None else environment, **{MARK: mark})
        folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        report, output = os.path.join(folder, "home"), os.path.join(folder, "output")
        with open(output, "wb") as file:
            process = subprocess.Popen(
                [os.path.join(SUPPORT, name) for name in wrapper.split()] + ["/bin/sh", "-c",
                 'echo "$HOME" >"$1.new" && mv "$1.new" "$1"\n' + script, "sh", report],
                stdin=subprocess.DEVNULL, stdout=file, stderr=subprocess.STDOUT, env=environment)
        # Whatever a failed case left is ended here, not by a later case.
        self.addCleanup(self.end_run, mark, report if self.home_of(wrapper) else None)
        return process, mark, report, output

    @staticmethod
    def read(path):
        try:
            with open(path, errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def run_wrapped(self, wrapper, script, environment=None):
        """Runs `script` in the wrapper; returns its status and its output."""
        process, _, _, output = self.start(wrapper, script, environment)
        process.wait(timeout=120)
        return process.returncode, self.read(output)

    @staticmethod
    def home_of(wrapper):
        """Whether the (innermost) wrapper gives its command a home of its own."""
        return wrapper.split()[-1] in HOMES

    def left(self, wrapper, mark, report):
        """What the run left: its processes, and its home with what is mounted in it."""
        if not self.home_of(wrapper):
            return processes_marked(mark), [], False
        home = self.read(report).strip()
        return processes_marked(mark), mounts_under(home), os.path.lexists(home)

    @staticmethod
    def end_run(mark, report):
        for pid in processes_marked(mark):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        home = DesktopWrappersTest.read(report).strip() if report else ""
        if home.startswith(tempfile.gettempdir() + "/"):
            for point in reversed(sorted(mounts_under(home))):
                subprocess.run(["umount", "-l", point])
            subprocess.run(["rm", "-rf", "--one-file-system", home])

    def test_the_status_is_the_commands_and_nothing_stays(self):
        mounting = can_mount()
        not_run = []
        for name, script, status, wrappers in ENDINGS:
            for wrapper in wrappers:
                if "mount -t" in script and not mounting:
                    not_run.append("%s: %s" % (wrapper, name))
                    continue
                with self.subTest(wrapper=wrapper, case=name):
                    process, mark, report, output = self.start(wrapper, script)
                    process.wait(timeout=120)
                    self.assertEqual(process.returncode, status, self.read(output))
                    self.assertTrue(not self.home_of(wrapper) or
                                    self.read(report).startswith("/"))
                    self.assertEqual(self.left(wrapper, mark, report), ([], [], False),
                                     self.read(output))
        if not_run:
            self.skipTest("the other rows passed; these need root: " + "; ".join(not_run))

    def test_a_wrapper_ended_from_outside_leaves_nothing(self):
        for name, end, status, wrappers, first in ENDED:
            for wrapper in wrappers:
                with self.subTest(wrapper=wrapper, ended=name):
                    process, mark, report, output = self.start(
                        wrapper, first + BACKGROUND + '\n: >"$1.ready"\nsleep 600')
                    deadline = time.monotonic() + 120
                    while not os.path.exists(report + ".ready") and process.poll() is None:
                        self.assertLess(time.monotonic(), deadline, "the command never started")
                        time.sleep(0.05)
                    end(process.pid)
                    process.wait(timeout=60)
                    self.assertEqual(process.returncode, status, self.read(output))
                    # Killed, the wrapper cannot wait for the end of what it started.
                    deadline = time.monotonic() + (60 if status < 0 else 0)
                    while (self.left(wrapper, mark, report) != ([], [], False) and
                           time.monotonic() < deadline):
                        time.sleep(0.05)
                    self.assertEqual(self.left(wrapper, mark, report), ([], [], False),
                                     self.read(output))

    def test_the_desktops_session_bus_starts_only_the_accessibility_bus(self):
        # Any other service of the machine would run on it, and outlive it.
        returned, output = self.run_wrapped(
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
                returned, output = self.run_wrapped(
                    "with-desktop", 'echo "charmap: $(locale charmap)"', environment)
                self.assertEqual(returned, 0, output)
                self.assertIn("charmap: UTF-8\n", output)


if __name__ == "__main__":
    unittest.main()
