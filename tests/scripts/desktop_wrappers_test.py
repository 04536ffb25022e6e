#!/usr/bin/python3
# The wrappers of the tests (tests/support/with-desktop, with-keyring, with-pulseaudio, which give
# their command a private home, and with-xvfb): the wrapper's status is its command's, and
# however it ends (its command's end, whatever that left running or mounted, a signal, killed
# alone, with its children or with its process group, also while it starts) nothing stays behind:
# no process, mount, folder, X socket or bus socket. The private desktop's session bus and locale.
import os
import re
import signal
import stat
import subprocess
import tempfile
import threading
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


def kill_group(pid):
    """What `timeout -s KILL` does: the wrapper (a process group's leader) killed with its group."""
    os.killpg(pid, signal.SIGKILL)


def kill_bus_then_end(pid):
    """The private session bus killed (as the kernel does when memory runs out), then the wrapper
    asked to end: a killed bus leaves its socket behind."""
    with open("/proc/%d/environ" % pid, "rb") as file:
        mark = [entry for entry in file.read().split(b"\0") if entry.startswith(MARK.encode())]
    buses = []
    for process in processes_marked(mark[0].decode().split("=", 1)[1]):
        try:
            with open("/proc/%d/comm" % process) as file:
                if file.read().strip() == "dbus-daemon":
                    buses.append(process)
        except FileNotFoundError:
            pass
    assert buses, "the run has no session bus"
    for bus in buses:
        os.kill(bus, signal.SIGKILL)
    os.kill(pid, signal.SIGTERM)


# A wrapper ended from outside while its command runs (with a child of its own): (how, what it
# does to the wrapper's process, the wrapper's status (-N: killed by signal N), the wrappers, the
# command's first lines).
ENDED = [
    ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM), 143, ALL, ""),
    ("SIGINT", lambda pid: os.kill(pid, signal.SIGINT), 130, ["with-desktop"], ""),
    ("SIGHUP", lambda pid: os.kill(pid, signal.SIGHUP), 129, ["with-desktop"], ""),
    ("SIGKILL", lambda pid: os.kill(pid, signal.SIGKILL), -9, ["with-desktop", "with-xvfb"], ""),
    ("ctest's timeout", kill_tree, -9, ["with-desktop", "with-pulseaudio"], ""),
    ("SIGKILL to its process group", kill_group, -9, ALL + ["with-pulseaudio with-keyring"], ""),
    ("its session bus killed, then SIGTERM", kill_bus_then_end, 143,
     ["with-desktop", "with-keyring"], ""),
    # The outer wrapper leaves the inner one to end what it started and to remove its home, also
    # when that takes a while.
    ("SIGTERM to nested wrappers, ignored", lambda pid: os.kill(pid, signal.SIGTERM), 143,
     ["with-pulseaudio with-keyring"], "trap '' TERM\n"),
]
# A wrapper ended while it starts, at each of these times (seconds) after its start: before,
# while and after it makes its folder and starts its keeper, server and command. (how, what it
# does to the wrapper's process, the wrapper's statuses: its own or the signal's when it had no
# time to catch it)
EARLY_TIMES = [0.05, 0.1, 0.2, 0.3, 0.5]
EARLY = [
    ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM), {143, -15}),
    ("SIGKILL", lambda pid: os.kill(pid, signal.SIGKILL), {-9}),
    ("SIGKILL to its process group", kill_group, {-9}),
]
X_SOCKETS = "/tmp/.X11-unix"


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


def mounts_under(folder):
    with open("/proc/self/mountinfo") as file:
        points = [line.split()[4] for line in file]
    return [point for point in points if point == folder or point.startswith(folder + "/")]


def x_sockets_left(since):
    """The X servers' sockets made since `since` (a time) that no server holds: a killed server
    leaves its socket behind."""
    def made():
        found = {}
        try:
            names = os.listdir(X_SOCKETS)
        except FileNotFoundError:
            return found
        for name in names:
            try:
                status = os.lstat(os.path.join(X_SOCKETS, name))
            except FileNotFoundError:
                continue
            if stat.S_ISSOCK(status.st_mode) and status.st_ctime >= since:
                found[os.path.join(X_SOCKETS, name)] = (status.st_ino, status.st_ctime_ns)
        return found

    def bound():
        with open("/proc/net/unix") as file:
            return {fields[7] for fields in (line.split() for line in file) if len(fields) > 7}

    # A socket that was there throughout, and bound by no server in either look.
    before = made()
    held = bound() | bound()
    after = made()
    return sorted(path for path, made_as in before.items()
                  if after.get(path) == made_as and path not in held)


class Run:
    """A wrapper running a shell script, with a temporary folder of its own (its TMPDIR, where
    the wrapper makes its folder) and a mark in the environment of every process it starts."""

    def __init__(self, wrapper, script, environment):
        self.mark = uuid.uuid4().hex
        self.since = time.time()
        self.folder = tempfile.mkdtemp()
        self.tmp = os.path.join(self.folder, "tmp")
        os.mkdir(self.tmp)
        self.report = os.path.join(self.folder, "home")
        environment = dict(os.environ if environment is None else environment,
                           **{MARK: self.mark, "TMPDIR": self.tmp})
        # Its own process group, as ctest's or timeout's; the script gets the name of a file
        # for its HOME as $1 (written first).
        self.process = subprocess.Popen(
            [os.path.join(SUPPORT, name) for name in wrapper.split()] + ["/bin/sh", "-c",
             'echo "${DBUS_SESSION_BUS_ADDRESS-}" >"$1.bus"\n'
             'echo "$HOME" >"$1.new" && mv "$1.new" "$1"\n' + script, "sh", self.report],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=environment, start_new_session=True)
        # Every process of the run holds the output's other end unless it closes it, the keeper
        # too: the output ends once the keeper has done its work.
        self.chunks = []
        self.reader = threading.Thread(target=self.read_output, daemon=True)
        self.reader.start()

    def read_output(self):
        for chunk in iter(lambda: self.process.stdout.read1(4096), b""):
            self.chunks.append(chunk)

    def output(self):
        return b"".join(self.chunks).decode(errors="replace")

    def home(self):
        try:
            with open(self.report) as file:
                return file.read().strip()
        except FileNotFoundError:
            return ""

    def bus_socket_left(self):
        """The socket of the session bus that the wrapper started, if it is still there."""
        try:
            with open(self.report + ".bus") as file:
                address = file.read().strip()
        except FileNotFoundError:
            return []
        if not address or address == os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            return []
        paths = re.findall(r"(?:^|;)unix:(?:[^;]*,)?path=([^,;]+)", address)
        return [path for path in paths if os.path.lexists(path)]

    def left(self):
        """What the run left: its processes, mounts and files in its temporary folder, X sockets
        without a server and its session bus's socket."""
        return (processes_marked(self.mark), mounts_under(self.tmp), os.listdir(self.tmp),
                x_sockets_left(self.since), self.bus_socket_left())

    def end(self):
        """Ends whatever a failed case left, so that no later case meets it."""
        for pid in processes_marked(self.mark):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for point in reversed(sorted(mounts_under(self.folder))):
            subprocess.run(["umount", "-l", point])
        subprocess.run(["rm", "-rf", "--one-file-system", self.folder])
        for path in x_sockets_left(self.since) + self.bus_socket_left():
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        self.process.wait(10)
        self.reader.join(10)
        if not self.reader.is_alive():
            self.process.stdout.close()


NOTHING = ([], [], [], [], [])


class DesktopWrappersTest(unittest.TestCase):
    def start(self, wrapper, script, environment=None):
        run = Run(wrapper, script, environment)
        self.addCleanup(run.end)
        return run

    def run_wrapped(self, wrapper, script, environment=None):
        """Runs `script` in the wrapper; returns its status and its output."""
        run = self.start(wrapper, script, environment)
        run.process.wait(timeout=120)
        run.reader.join(60)
        return run.process.returncode, run.output()

    def assertLeavesNothing(self, run, statuses):
        """Waits for the wrapper's end: then nothing of it may be left once its keeper has ended,
        and nothing at once unless the wrapper was killed (and could not wait for its keeper)."""
        run.process.wait(timeout=120)
        self.assertIn(run.process.returncode, statuses, run.output())
        if run.process.returncode >= 0:
            self.assertEqual(run.left(), NOTHING, run.output())
        run.reader.join(60)
        self.assertFalse(run.reader.is_alive(), "a process of the run holds its output\n" +
                         repr(run.left()) + "\n" + run.output())
        self.assertEqual(run.left(), NOTHING, run.output())

    def test_the_status_is_the_commands_and_nothing_stays(self):
        mounting = can_mount()
        not_run = []
        for name, script, status, wrappers in ENDINGS:
            for wrapper in wrappers:
                if "mount -t" in script and not mounting:
                    not_run.append("%s: %s" % (wrapper, name))
                    continue
                with self.subTest(wrapper=wrapper, case=name):
                    run = self.start(wrapper, script)
                    self.assertLeavesNothing(run, {status})
                    # The wrappers with a home give their command one in its temporary folder.
                    self.assertTrue(run.home().startswith(
                        run.tmp + "/" if wrapper.split()[-1] in HOMES else "/"))
        if not_run:
            self.skipTest("the other rows passed; these need root: " + "; ".join(not_run))

    def test_a_wrapper_ended_from_outside_leaves_nothing(self):
        for name, end, status, wrappers, first in ENDED:
            for wrapper in wrappers:
                with self.subTest(wrapper=wrapper, ended=name):
                    run = self.start(wrapper, first + BACKGROUND + '\n: >"$1.ready"\nsleep 600')
                    deadline = time.monotonic() + 120
                    while not os.path.exists(run.report + ".ready") and run.process.poll() is None:
                        self.assertLess(time.monotonic(), deadline, "the command never started")
                        time.sleep(0.05)
                    end(run.process.pid)
                    self.assertLeavesNothing(run, {status})

    def test_a_wrapper_ended_while_it_starts_leaves_nothing(self):
        # Whenever the end comes, nothing is left: whatever a wrapper makes, it makes once a
        # keeper that outlives it is there to remove it.
        for wrapper in ALL:
            for name, end, statuses in EARLY:
                for after in EARLY_TIMES:
                    with self.subTest(wrapper=wrapper, ended=name, after=after):
                        run = self.start(wrapper, BACKGROUND + "\nsleep 600")
                        time.sleep(after)
                        end(run.process.pid)
                        self.assertLeavesNothing(run, statuses)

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
