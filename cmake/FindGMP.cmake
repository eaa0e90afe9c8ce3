# SPDX-License-Identifier: MIT
# Finds GMP and makes the imported target GMP::GMP.
include(${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixFindLibrary.cmake)
quorvelatrix_find_library(GMP gmp.h gmp gmp libgmp-dev)
