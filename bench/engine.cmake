# SPDX-License-Identifier: MIT
# The engine's tick and its parts.
quorvelatrix_add_bench(engine_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_tick_bench.cpp
  LIBS engine_internal det_math)

# A loop of the tick loop's sleep alone, which bench/pace.sh runs beside the
# program.
add_executable(pace_sleep ${CMAKE_CURRENT_LIST_DIR}/pace_sleep.cpp)
quorvelatrix_target_flags(pace_sleep)

# Preloaded into the running program, the time of each tick between its
# sleeps, the hundredth ticks apart.
add_library(tick_times SHARED ${CMAKE_CURRENT_LIST_DIR}/tick_times.cpp)
target_link_libraries(tick_times PRIVATE ${CMAKE_DL_LIBS})
quorvelatrix_target_flags(tick_times)
