# SPDX-License-Identifier: MIT
"""The one place where the tools' constants (quorvelatrix_tools.text) are
held to the C++ programs that define them: read from the sources here, and
nowhere else. The programs' text itself (banner, status block, messages) is
held to the running program by the qv-check and qv-watch tests."""

import os
import re
import unittest

from quorvelatrix_tools import VERSION, text

SOURCE = os.environ["QV_SOURCE_DIR"]


def source(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def constant(path, name):
    return re.search(rf"\b{name} = ([0-9.e]+);", source(path)).group(1)


class ProgramConstants(unittest.TestCase):
    def test_phase_table_and_dimensions(self):
        header = source("analog/include/analog/tables.h")
        table = re.search(r"PHASE_TABLE\[\] = \{(.*?)\n\};", header, re.S).group(1)
        rows = re.findall(r'\{([0-9.e-]+),\s*([0-9.e-]+),[^"{}]*"([^"]+)"\}', table)
        self.assertEqual(len(rows), 5)
        self.assertEqual(list(text.PHASES.items()),
                         [(name, (float(gamma), float(k))) for gamma, k, name in rows])
        self.assertEqual(text.DIMS, int(constant("analog/include/analog/tables.h", "NUM_DIMENSIONS")))

    def test_pace_report_and_guard(self):
        pause = re.search(r"timespec pause = \{0, (\d+)\}", source("engine/main.cpp")).group(1)
        self.assertEqual(text.TICK_SLEEP_NS, int(pause))
        self.assertEqual(text.SLEEP_LIMIT, 10**9 // int(pause))
        self.assertEqual(text.FEEDBACK_PERIOD, int(constant("engine/tick.cpp", "REPORT_INTERVAL")))
        self.assertEqual(10**text.GUARD_LOG10, float(constant("engine/step.cpp", "RUNAWAY_MAGNITUDE")))
        self.assertEqual(10**text.GUARD_RESET_LOG10, float(constant("engine/step.cpp", "RUNAWAY_TARGET")))

    def test_version_is_the_projects(self):
        self.assertEqual(VERSION, os.environ["QV_VERSION"])


if __name__ == "__main__":
    unittest.main()
