# SPDX-License-Identifier: MIT
"""The user tools of Quorvelatrix: qv-check, qv-plot and qv-watch.

`text` knows the programs' text (banner, status block, GPU status line,
phases and the constants behind them); `cli` holds what every tool does the
same way (errors on one line, files replaced only once complete); `check`,
`plot` and `watch` are the tools, each run by its executable of the same name.
"""

# The project's version; tests/tools holds it to the CMake project's.
VERSION = "4.2.0"
