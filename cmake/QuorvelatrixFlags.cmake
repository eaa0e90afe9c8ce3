# SPDX-License-Identifier: MIT
# Compiler options shared by every target of the project, given per target so
# that CMAKE_<LANG>_FLAGS and the build type's flags stay the user's.
#
# Floating point (QUORVELATRIX_FP_FLAGS): no contraction into fused
# multiply-adds (a formula that wants one says std::fma, which rounds once on
# every target), so every product is rounded as written and results do not
# depend on the compiler or the CPU level; no errno from the math library and
# no trap semantics, which change no result. Never -ffast-math: sums keep
# their order and NaN and infinity their IEEE meaning. Flush-to-zero is
# switched on at run time by each program (fp_enable_flush_to_zero).
include(CheckCXXCompilerFlag)

# Hardening as Debian builds its packages (what dpkg-buildflags gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all on Debian 12, where GCC builds
# position-independent executables already): checked buffer functions, stack
# protectors, format strings that cannot be exploited, and a program whose
# relocations are read-only once it runs. None touches a floating-point
# result; the package preset turns it on.
option(QUORVELATRIX_HARDENING
  "Build with Debian's hardening flags (-D_FORTIFY_SOURCE=2, -fstack-protector-strong, -z relro -z now)" OFF)
set(quorvelatrix_hardening_compile_options -fstack-protector-strong -Wformat -Werror=format-security)
set(quorvelatrix_hardening_link_options LINKER:-z,relro LINKER:-z,now)
if(QUORVELATRIX_HARDENING AND QUORVELATRIX_SANITIZER)
  message(FATAL_ERROR "QUORVELATRIX_HARDENING and QUORVELATRIX_SANITIZER do not go together: "
                      "the sanitizers replace the checked buffer functions")
endif()

# The sanitizers as the compiler takes them, and the options that go with any.
string(REPLACE ";" "," quorvelatrix_sanitizers "${QUORVELATRIX_SANITIZER}")
set(quorvelatrix_sanitizer_options -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
if(NOT quorvelatrix_sanitizers MATCHES "^(|address|undefined|address,undefined|undefined,address)$")
  message(FATAL_ERROR "QUORVELATRIX_SANITIZER must be empty, address, undefined or address;undefined "
                      "(got '${QUORVELATRIX_SANITIZER}')")
endif()

# By default the code runs on every CPU of its target; a newer level is asked for.
if(QUORVELATRIX_ARCH)
  check_cxx_compiler_flag(-march=${QUORVELATRIX_ARCH} quorvelatrix_arch_supported)
  if(NOT quorvelatrix_arch_supported)
    message(FATAL_ERROR "QUORVELATRIX_ARCH: ${CMAKE_CXX_COMPILER_ID} does not accept "
                        "-march=${QUORVELATRIX_ARCH} for this target")
  endif()
endif()

# Whether the C++ standard library is GNU's (the programs name it first).
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <version>
#ifndef __GLIBCXX__
#error not libstdc++
#endif
int main() { return 0; }" quorvelatrix_libstdcxx)

# quorvelatrix_add_program(NAME COMPONENT SOURCE LIBRARY...): one of the two
# console programs, from SOURCE, linked with the libraries and with the digest
# and the container library carried whole (although neither entry point
# calls the container library), installed in COMPONENT when install rules are
# on.
function(quorvelatrix_add_program name component source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} "$<LINK_LIBRARY:WHOLE_ARCHIVE,vector_container>")
  quorvelatrix_target_flags(${name})
  # The loader binds each of libstdc++'s thousands of references to itself
  # by searching the libraries in the order the program names them: named
  # first, libstdc++ is found at once instead of after GMP's, MPFR's and
  # SLEEF's symbol tables.
  if(quorvelatrix_libstdcxx)
    target_link_options(${name} PRIVATE LINKER:--push-state,--no-as-needed,-lstdc++,--pop-state)
  endif()
  if(QUORVELATRIX_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endfunction()

function(quorvelatrix_target_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
    -Wformat=2 -Wundef -Wcast-align -Wnull-dereference
    ${QUORVELATRIX_FP_FLAGS})
  if(QUORVELATRIX_ARCH)
    target_compile_options(${target} PRIVATE -march=${QUORVELATRIX_ARCH})
  endif()
  if(QUORVELATRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QUORVELATRIX_HARDENING)
    target_compile_options(${target} PRIVATE ${quorvelatrix_hardening_compile_options})
    target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
    target_link_options(${target} PRIVATE ${quorvelatrix_hardening_link_options})
  endif()
  if(QUORVELATRIX_SANITIZER)
    set(sanitizers ${quorvelatrix_sanitizers})
    if(sanitizers MATCHES "undefined")
      string(APPEND sanitizers ",float-cast-overflow")
    endif()
    target_compile_options(${target} PRIVATE -fsanitize=${sanitizers} ${quorvelatrix_sanitizer_options})
    target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_default_options.cpp)
    endif()
  endif()
endfunction()

# The installed libraries have a C interface, and C callers link them with
# the C compiler (the container library's usage requirements add the C++
# runtime, for std::to_chars, to such a link). Nothing in them throws; without exceptions the compiler
# emits no unwinding code that would name the runtime's personality routine
# (sanitizer builds add such code around calls otherwise).
function(quorvelatrix_c_library_flags target)
  quorvelatrix_target_flags(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions)
endfunction()

# quorvelatrix_shared_library(<target>): with BUILD_SHARED_LIBS, the static
# library <target> again as the shared object lib<target>.so.<major>, target
# <target>_shared, from the same sources and with the same include folders.
# Only what the public headers declare is exported (they ask for default
# visibility); the libraries it links privately are the shared forms where
# there are such. The programs go on linking the static library.
function(quorvelatrix_shared_library target)
  if(NOT BUILD_SHARED_LIBS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  add_library(${target}_shared SHARED ${sources})
  set_target_properties(${target}_shared PROPERTIES
    OUTPUT_NAME ${target} EXPORT_NAME ${target}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target}_shared PUBLIC ${includes})
  if(NOT libraries)
    set(libraries "")
  endif()
  foreach(library IN LISTS libraries)
    if(TARGET ${library}_shared)
      set(library ${library}_shared)
    endif()
    target_link_libraries(${target}_shared PRIVATE ${library})
  endforeach()
  # Each shared object names the C library, even one that calls nothing of it
  # (the digest on x86-64): the linker's --as-needed would drop it, and a
  # shared object without any NEEDED entry looks unlinked to the loader's
  # tools and to Debian's checks.
  target_link_options(${target}_shared PRIVATE LINKER:--push-state,--no-as-needed,-lc,--pop-state)
  quorvelatrix_c_library_flags(${target}_shared)
endfunction()
