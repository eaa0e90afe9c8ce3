# SPDX-License-Identifier: MIT
# The engine's tick and its parts.
quorvelatrix_add_bench(engine_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_tick_bench.cpp
  LIBS engine_internal det_math)

# A loop of the tick loop's sleep alone, which bench/pace.sh runs beside the
# program.
add_executable(pace_sleep ${CMAKE_CURRENT_LIST_DIR}/pace_sleep.cpp)
quorvelatrix_target_flags(pace_sleep)
