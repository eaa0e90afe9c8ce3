# SPDX-License-Identifier: MIT
# Finds MPFR and makes the imported target MPFR::MPFR.
include(${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixFindLibrary.cmake)
quorvelatrix_find_library(MPFR mpfr.h mpfr mpfr libmpfr-dev)
