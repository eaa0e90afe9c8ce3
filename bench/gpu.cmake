# SPDX-License-Identifier: MIT
# gpu_bench needs a display with an OpenGL 4.3 core driver; where there is
# none, run it under Xvfb. Interleaving the two benchmarks evens out the
# load of the machine between them:
#   xvfb-run -a build/bench/gpu_bench --benchmark_repetitions=20 \
#       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
quorvelatrix_add_bench(gpu_bench SOURCES gpu_bench.cpp LIBS gpu_backend_internal)
