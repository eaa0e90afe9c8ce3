#!/bin/sh
# Installs what is missing, builds everything twice (the normal build, and the
# tests under AddressSanitizer + UndefinedBehaviorSanitizer) and runs every
# test in both. The GPU tests run on Mesa's software OpenGL under Xvfb. In
# between, the fuzz targets are built with clang and each runs FUZZ_SECONDS
# (default 20).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUORVELATRIX_SANITIZER="address;undefined" -DQUORVELATRIX_BUILD_BENCH=OFF
cmake --build build-sanitize --parallel "$jobs"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer =="
xvfb-run -a -s "-screen 0 640x480x24" \
    ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"

echo "== fuzz targets (clang, libFuzzer), ${FUZZ_SECONDS:-20} s each =="
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUORVELATRIX_BUILD_FUZZ=ON -DQUORVELATRIX_BUILD_GPU=OFF \
      -DQUORVELATRIX_BUILD_TESTS=OFF -DQUORVELATRIX_BUILD_BENCH=OFF
cmake --build build-fuzz --target fuzz_targets --parallel "$jobs"
./fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-20}"

echo "== tests of the normal build =="
exec xvfb-run -a -s "-screen 0 640x480x24" \
    ctest --test-dir build --output-on-failure --parallel "$jobs"
