# Compiler flags shared by every target of the project.
#
# Floating point: no contraction into fused multiply-adds (a formula that
# wants one says std::fma, which rounds once on every target), no
# reassociation and no finite-math assumption: NaN and infinity keep their
# IEEE meaning and every expression is evaluated as written, so the results
# depend neither on the compiler nor on the CPU it targets. No errno from the
# math library. Flush-to-zero is switched on at run time by each program
# (fp_enable_flush_to_zero).

string(REPLACE ";" "," quorvelatrix_sanitizer_key "${QUORVELATRIX_SANITIZER}")
if(NOT quorvelatrix_sanitizer_key MATCHES "^(|address|undefined|address,undefined|undefined,address)$")
  message(FATAL_ERROR "QUORVELATRIX_SANITIZER must be empty, address, undefined or address;undefined "
                      "(got '${QUORVELATRIX_SANITIZER}')")
endif()

function(quorvelatrix_target_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
    -Wformat=2 -Wundef -Wcast-align -Wnull-dereference
    -ffp-contract=off -fno-math-errno -fno-trapping-math)
  if(QUORVELATRIX_ARCH)
    target_compile_options(${target} PRIVATE -march=${QUORVELATRIX_ARCH})
  endif()
  if(QUORVELATRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QUORVELATRIX_SANITIZER)
    string(REPLACE ";" "," sanitizers "${QUORVELATRIX_SANITIZER}")
    if(sanitizers MATCHES "undefined")
      string(APPEND sanitizers ",float-cast-overflow")
    endif()
    target_compile_options(${target} PRIVATE
      -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
    target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_default_options.cpp)
    endif()
  endif()
endfunction()
