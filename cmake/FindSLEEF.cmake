# SPDX-License-Identifier: MIT
# Finds SLEEF and makes the imported target SLEEF::SLEEF.
include(${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixFindLibrary.cmake)
quorvelatrix_find_library(SLEEF sleef.h sleef sleef libsleef-dev)
