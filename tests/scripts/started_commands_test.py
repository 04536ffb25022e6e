#!/usr/bin/python3
# tests/support/started-commands finds the outside commands started in every form that the tests,
# the benchmarks and the scripts use, so that tests/support/check-commands checks each of them.
import os
import subprocess
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                      "started-commands")

# (file, its text, the commands it starts)
CASES = [
    ("tests/a/qprocess_test.cpp", """
        QProcess::startDetached("c-start-detached", {});
        process.start(QString("c-qstring"));
        process.start(QStringLiteral("c-command-line --with args"));
        QProcess::execute("c-execute", {"x"});
        process.setProgram("c-set-program");
        process.start("bash", {"-c", "c-bash-c && c-bash-c-2 | c-bash-c-3"});
        """, ["c-start-detached", "c-qstring", "c-command-line", "c-execute", "c-set-program",
              "bash", "c-bash-c", "c-bash-c-2", "c-bash-c-3"]),
    ("bench/b/libc_bench.cpp", """
        std::system("c-system --flag; c-system-2");
        FILE* pipe = popen("c-popen", "r");
        execlp("c-execlp", "c-execlp", nullptr);
        """, ["c-system", "c-system-2", "c-popen", "c-execlp"]),
    ("tests/support/helper.py", """
        subprocess.run(['c-single-quoted', 'x'])
        subprocess.check_output(["c-check-output"])
        subprocess.call("c-shell-line arg", shell=True)
        subprocess.Popen(["sh", "-c", "c-python-sh-c"])
        os.system("c-os-system")
        os.execvp("c-os-exec", ["c-os-exec"])
        subprocess.run(["timeout", "5", "c-after-timeout", "x"])
        subprocess.Popen(["env", "A=1", "timeout", "-s", "KILL", "5", "kill", "-9", "1"])
        subprocess.run(
            ["find", ".",  # a comment
             "-exec", "c-find-exec", "{}", ";"])
        subprocess.run([program, "not-a-command"])
        """, ["c-single-quoted", "c-check-output", "c-shell-line", "sh", "c-python-sh-c",
              "c-os-system", "c-os-exec", "timeout", "c-after-timeout", "env", "kill", "find",
              "c-find-exec"]),
    ("tests/scripts/helper", """\
        #!/bin/bash
        c-in-a-test-script
        find "$dir" -name '*.x' -execdir c-shell-find-exec {} \\; -print
        timeout 5 kill "$pid"
        """, ["/bin/bash", "c-in-a-test-script", "find", "c-shell-find-exec", "timeout", "kill"]),
    ("tests/a/CMakeLists.txt", """
        add_test(NAME a COMMAND c-add-test --flag "two words")
        add_test(NAME b COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:b>)
        add_test(NAME c  # the environment
          COMMAND env X=1 c-after-env-in-cmake
          WORKING_DIRECTORY /tmp)
        """, ["c-add-test", "env", "c-after-env-in-cmake"]),
    ("tests/support/with-something", """\
        #!/usr/bin/env bash
        set -euo pipefail
        here=$(cd "$(dirname "$0")" && c-substituted)
        cleanup() { c-in-function || true; }
        trap 'c-trap; cleanup' EXIT
        if c-if; then c-then | c-piped; fi
        VARIABLE=1 c-after-assignment &
        env -u NAME OTHER=1 c-after-env
        for word in not-a-command; do c-in-loop; done
        case "${1:-}" in
        start) c-in-case ;;
        "" | not-a-command-in-a-pattern) c-in-case-2 ;;
        esac
        packages=(
          not-a-command-either
        )
        x=${1:?not-a-command: usage}
        cat >"$here/server" <<'END'
        #!/bin/sh
        c-written-script "$@"
        END
        cat >"$here/config" <<'END'
        load-module not-a-command
        END
        "$here/server" c-argument
        # as `not-a-command-in-a-comment` does
        c-find . \\( -name '*.x/*' \\) | c-sorted
        c-compared <(c-process-substituted) -
        """, ["/usr/bin/env", "bash", "dirname", "c-substituted", "c-in-function", "c-trap",
              "c-if", "c-then", "c-piped", "c-after-assignment", "env", "c-after-env",
              "c-in-loop", "c-in-case", "c-in-case-2", "cat", "/bin/sh", "c-written-script", "c-find",
              "c-sorted", "c-compared", "c-process-substituted"]),
    # xargs's options that take a value: the value is no command, the word after it is.
    ("tests/scripts/xargs_max_args", """\
        #!/bin/bash
        find . -name '*.x' -print0 | xargs -0 -n 1 -P2 c-xargs-n
        """, ["/bin/bash", "find", "xargs", "c-xargs-n"]),
    ("tests/scripts/xargs_replace", """\
        #!/bin/bash
        printf '%s\\n' a b | xargs -r -I {} c-xargs-replace {} x
        """, ["/bin/bash", "xargs", "c-xargs-replace"]),
    ("tests/scripts/xargs_in_python.py", """
        subprocess.run(["xargs", "-n", "1", "c-python-xargs-n"], input=names)
        subprocess.run(["xargs", "--max-procs", "2", "-I", "{}", "c-python-xargs-replace", "{}"])
        """, ["xargs", "c-python-xargs-n", "c-python-xargs-replace"]),
    ("tests/a/wrapped_program_test.cpp", """
        process.start("timeout", {"5", "c-after-timeout-in-cpp", QString::number(pid)});
        QProcess::execute("env", QStringList{QStringLiteral("A=1"), "c-after-env-in-cpp"});
        process.start("sh", {"-c", "exec c-in-concatenated-literals "
                                   "2>/dev/null"});  // "sh", not a literal to concatenate
        """, ["timeout", "c-after-timeout-in-cpp", "env", "c-after-env-in-cpp", "sh",
              "c-in-concatenated-literals"]),
    ("tests/scripts/wrapper_by_path", """\
        #!/bin/sh
        /usr/bin/timeout -k 1 5 c-after-timeout-by-path
        """, ["/bin/sh", "/usr/bin/timeout", "c-after-timeout-by-path"]),
    ("tests/scripts/tuple.py", """
        subprocess.run(("c-python-tuple", "x"), check=True)
        """, ["c-python-tuple"]),
    ("tests/scripts/args_keyword.py", """
        subprocess.Popen(args=["c-args-keyword", "x"], stdout=subprocess.PIPE)
        subprocess.run(check=True, args=("c-args-keyword-later",))
        """, ["c-args-keyword", "c-args-keyword-later"]),
    ("tests/scripts/dash_script", """\
        #!/bin/dash
        c-in-a-dash-script | c-piped-in-dash
        """, ["/bin/dash", "c-in-a-dash-script", "c-piped-in-dash"]),
]


class StartedCommandsTest(unittest.TestCase):
    def test_every_form_is_seen_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text, _ in CASES:
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as file:
                    file.write(textwrap.dedent(text))
            output = subprocess.run([SCRIPT, root], capture_output=True, text=True, check=True)
        found = {}
        for line in output.stdout.splitlines():
            command, path = line.split("\t")
            found.setdefault(path, set()).add(command)
        for path, _, commands in CASES:
            with self.subTest(path=path):
                self.assertEqual(found.get(path, set()), set(commands))


if __name__ == "__main__":
    unittest.main()
