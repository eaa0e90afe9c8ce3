# SPDX-License-Identifier: MIT
quorvelatrix_add_bench(container_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/container_bench.cpp
  LIBS vector_container_internal)
