#!/usr/bin/python3
"""tests/support/check-layers fails when a folder uses a folder after it, and when the map's
sketch of the layers differs from the code."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "..", "support", "check-layers")

# A tree of three folders in which every rule holds.
TREE = {
    "CMakeLists.txt": "# the order\nset(TOLVANE_SOURCE_FOLDERS\n  platform settings dictation)\n",
    "src/platform/CMakeLists.txt": "add_library(tolvane_platform STATIC log.h)\n",
    "src/platform/log.h": "#pragma once\n#include <vector>\n",
    "src/settings/CMakeLists.txt":
        "target_link_libraries(tolvane_settings PUBLIC tolvane_platform Qt6::Core)\n",
    "src/settings/app_settings.h": "#pragma once\n",
    "src/settings/app_settings.cpp":
        '#include "settings/app_settings.h"\n#include "platform/log.h"\n',
    "src/dictation/CMakeLists.txt":
        "target_link_libraries(tolvane_dictation\n  PUBLIC tolvane_settings  # and through it\n)\n",
    "src/dictation/recording_state.h": "#pragma once\n",
    "src/dictation/controller.cpp":
        '#include "recording_state.h"\n#include "settings/app_settings.h"\n'
        '#include "platform/log.h"\n',
    "docs/code_layout.md":
        "# Map\n\n## The layers\n\n    platform\n    settings   ->  platform\n"
        "    dictation  ->  settings,\n                   platform\n\n## Threads\n",
}


class CheckLayersTest(unittest.TestCase):
    def check(self, changes):
        with tempfile.TemporaryDirectory() as root:
            for name, text in {**TREE, **changes}.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as file:
                    file.write(text)
            return subprocess.run(
                [sys.executable, CHECK, root], capture_output=True, text=True)

    def test_a_tree_that_keeps_the_order_passes(self):
        cases = [
            ("as written", {}),
            # CMake's commands are read in any letter case.
            ("its link line in capitals",
             {"src/settings/CMakeLists.txt":
                  "TARGET_LINK_LIBRARIES(tolvane_settings PUBLIC tolvane_platform Qt6::Core)\n"}),
            ("an own source by its full path",
             {"src/settings/CMakeLists.txt":
                  TREE["src/settings/CMakeLists.txt"] +
                  "target_sources(tolvane_settings PRIVATE\n"
                  "  ${CMAKE_CURRENT_SOURCE_DIR}/app_settings.cpp\n"
                  "  $<$<CONFIG:Debug>:debug.cpp> ${GENERATED})\n"}),
        ]
        for case, changes in cases:
            with self.subTest(case):
                result = self.check(changes)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")

    def test_each_breach_fails_and_is_named(self):
        settings_file = "src/settings/app_settings.cpp"
        cases = [
            ("a later folder's header included from src/",
             {settings_file: '#include "dictation/recording_state.h"\n'},
             "src/settings/app_settings.cpp includes dictation/recording_state.h, but dictation "
             "comes after settings"),
            ("a later folder's header included by a relative path",
             {settings_file: '#include "../dictation/recording_state.h"\n'},
             "includes ../dictation/recording_state.h, but dictation comes after settings"),
            ("a later folder's header in angle brackets",
             {settings_file: "#include <dictation/recording_state.h>\n"},
             "includes dictation/recording_state.h, but dictation comes after settings"),
            ("a link line naming a later folder",
             {"src/settings/CMakeLists.txt":
                  "target_link_libraries(tolvane_settings PUBLIC tolvane_platform "
                  "tolvane_dictation)\n"},
             "src/settings/CMakeLists.txt links tolvane_settings to tolvane_dictation, but "
             "dictation comes after"),
            ("a link line naming a later folder, written in another folder's CMakeLists.txt",
             {"src/dictation/CMakeLists.txt":
                  TREE["src/dictation/CMakeLists.txt"] +
                  "target_link_libraries(tolvane_settings PRIVATE tolvane_dictation)\n"},
             "src/dictation/CMakeLists.txt links tolvane_settings to tolvane_dictation, but "
             "dictation comes after"),
            ("a link line naming a later folder, its command in capitals",
             {"src/settings/CMakeLists.txt":
                  "TARGET_LINK_LIBRARIES(tolvane_settings PUBLIC tolvane_platform)\n"
                  "Target_Link_Libraries (tolvane_settings PRIVATE tolvane_dictation)\n"},
             "src/settings/CMakeLists.txt links tolvane_settings to tolvane_dictation, but "
             "dictation comes after"),
            ("a later folder's source compiled into an earlier library",
             {"src/settings/CMakeLists.txt":
                  TREE["src/settings/CMakeLists.txt"] +
                  "target_sources(tolvane_settings PRIVATE\n"
                  "  ${CMAKE_SOURCE_DIR}/src/dictation/text_injector.cpp)\n",
              "src/dictation/text_injector.cpp": "\n"},
             "src/settings/CMakeLists.txt compiles src/dictation/text_injector.cpp into "
             "tolvane_settings, but dictation comes after settings"),
            ("a later folder's source by a relative path in an earlier library's list",
             {"src/settings/CMakeLists.txt":
                  "add_library(tolvane_settings STATIC app_settings.cpp\n"
                  "  ../dictation/controller.cpp)\n" + TREE["src/settings/CMakeLists.txt"]},
             "src/settings/CMakeLists.txt compiles src/dictation/controller.cpp into "
             "tolvane_settings, but dictation comes after settings"),
            ("an included folder the link line misses",
             {"src/settings/CMakeLists.txt": "add_library(tolvane_settings STATIC)\n"},
             "includes platform/log.h, but tolvane_settings does not link tolvane_platform"),
            ("a sketch that misses a use",
             {"docs/code_layout.md":
                  "## The layers\n\n    platform\n    settings\n"
                  "    dictation  ->  settings, platform\n\n## Threads\n"},
             "the sketch says settings uses nothing; it uses platform"),
            ("a sketch in another order",
             {"docs/code_layout.md":
                  "## The layers\n\n    settings   ->  platform\n    platform\n"
                  "    dictation  ->  settings, platform\n\n## Threads\n"},
             "the layer sketch lists settings platform dictation"),
            ("a source file outside the listed folders",
             {"src/extra/thing.cpp": "\n"},
             "src/extra/thing.cpp lies in no folder"),
            ("a source file in a subfolder that the list lacks",
             {"src/settings/extra/thing.cpp": '#include "dictation/recording_state.h"\n'},
             "src/settings/extra/thing.cpp lies in no folder"),
        ]
        for case, changes, message in cases:
            with self.subTest(case):
                result = self.check(changes)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
