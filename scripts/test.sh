#!/bin/sh
# Installs what is missing, then builds and tests every configuration CI
# checks:
#   build-sanitize  GCC, AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   build           GCC Release with the GPU program and the benchmarks, every
#                   test (memcheck and the C caller of the installed package
#                   included); its CPU program's text is compared with that of
#                   the clang, aarch64 and minimal builds
#   build-clang     clang, the unit tests
#   build-aarch64   the aarch64 cross build, unit and CPU program tests under qemu-user
#   build-minimal   the default configuration with only GMP, MPFR and SLEEF to be found (no
#                   pkg-config, every optional package hidden); the CPU program
#                   it builds runs under qemu-x86_64 on a CPU without AVX (Nehalem)
#   build-fuzz      clang with libFuzzer: every fuzz target for FUZZ_SECONDS (default 20)
# The GPU tests run on Mesa's software OpenGL under Xvfb. Every build treats
# warnings as errors.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --cross-aarch64

jobs=$(nproc 2>/dev/null || echo 2)
# Without -noreset, Xvfb resets whenever its last client leaves and refuses
# connections meanwhile: a GPU test starting then could not open the display.
with_display() { xvfb-run -a -s "-screen 0 640x480x24 -noreset" "$@"; }

echo "== minimal configuration: CPU program and library with GMP, MPFR and SLEEF alone =="
cmake -S . -B build-minimal -DQUORVELATRIX_WERROR=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_glfw3=ON -DCMAKE_DISABLE_FIND_PACKAGE_GLEW=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
cmake --build build-minimal --parallel "$jobs"

echo "== the default build on a CPU without AVX, FMA or SHA (qemu-x86_64 -cpu Nehalem) =="
./scripts/run-on-cpu.sh Nehalem build-minimal/engine/quorvelatrix_v42

echo "== GCC with AddressSanitizer + UndefinedBehaviorSanitizer: every test =="
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVELATRIX_WERROR=ON \
      -DQUORVELATRIX_SANITIZER="address;undefined" -DQUORVELATRIX_BUILD_TESTS=ON \
      -DQUORVELATRIX_BUILD_GPU=ON
cmake --build build-sanitize --parallel "$jobs"
with_display ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"

echo "== clang: unit tests =="
cmake -S . -B build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUORVELATRIX_WERROR=ON -DQUORVELATRIX_BUILD_TESTS=ON
cmake --build build-clang --parallel "$jobs"
ctest --test-dir build-clang --output-on-failure --parallel "$jobs" -L unit

echo "== aarch64 cross build: unit and CPU program tests under qemu-aarch64 =="
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
      -DQUORVELATRIX_WERROR=ON -DQUORVELATRIX_BUILD_TESTS=ON
cmake --build build-aarch64 --parallel "$jobs"
ctest --test-dir build-aarch64 --output-on-failure --parallel "$jobs" -L "unit|program"

echo "== fuzz targets (clang, libFuzzer), ${FUZZ_SECONDS:-20} s each =="
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUORVELATRIX_WERROR=ON -DQUORVELATRIX_BUILD_FUZZ=ON
cmake --build build-fuzz --target fuzz_targets --parallel "$jobs"
./fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-20}"

# The text of this build's CPU program is compared with that of the clang, the
# aarch64 (under qemu) and the minimal build, the last on a CPU without AVX.
compared="$PWD/build-clang/engine/quorvelatrix_v42"
compared="$compared;qemu-aarch64 $PWD/build-aarch64/engine/quorvelatrix_v42"
compared="$compared;qemu-x86_64 -cpu Nehalem $PWD/build-minimal/engine/quorvelatrix_v42"

echo "== GCC Release with the GPU program and the benchmarks: every test =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVELATRIX_WERROR=ON \
      -DQUORVELATRIX_BUILD_TESTS=ON -DQUORVELATRIX_BUILD_GPU=ON -DQUORVELATRIX_BUILD_BENCH=ON \
      -DQUORVELATRIX_COMPARED_PROGRAMS="$compared"
cmake --build build --parallel "$jobs"
with_display ctest --test-dir build --output-on-failure --parallel "$jobs"
