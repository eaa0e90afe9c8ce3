#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that every C and C++ file of the project is laid out as .clang-format
# says; prints the files that are not (clang-format -i FILE mends one).
set -eu
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.cpp' '*.h'
else
    find . -path ./build -prune -o -path './build-*' -prune -o \
        -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run -Werror
