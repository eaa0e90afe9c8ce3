# SPDX-License-Identifier: MIT
# sha256_hash on each block path against OpenSSL's SHA256, in the same run.
quorvelatrix_add_bench(digest_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest_bench.cpp
  LIBS sha256_minimal_internal OpenSSL::Crypto)
