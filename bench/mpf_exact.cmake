# SPDX-License-Identifier: MIT
# The exact sums against the literal 256-bit accumulation, on the terms of
# a real evolution of the engine.
quorvelatrix_add_bench(mpf_exact_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpf_exact_sum_bench.cpp
  LIBS mpf_exact_internal engine_internal)
