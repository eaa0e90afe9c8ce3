#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the CPU program needs and is missing, builds it and runs it
# (Ctrl+C stops it).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh cpu
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel --target quorvelatrix_v42
exec ./build/engine/quorvelatrix_v42
