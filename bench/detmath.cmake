# SPDX-License-Identifier: MIT
# The deterministic elementary functions' error against MPFR on millions of
# arguments: a plain program, not a Google Benchmark one.
add_executable(det_math_accuracy ${CMAKE_CURRENT_LIST_DIR}/det_math_accuracy.cpp)
target_link_libraries(det_math_accuracy PRIVATE det_math MPFR::MPFR)
target_include_directories(det_math_accuracy PRIVATE ${PROJECT_SOURCE_DIR}/tests)
quorvelatrix_target_flags(det_math_accuracy)
