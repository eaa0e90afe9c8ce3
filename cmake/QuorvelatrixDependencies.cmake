# SPDX-License-Identifier: MIT
# The optional parts' dependencies. Each check stops configuring with the
# Debian packages to install, or the option that leaves the part out.

# quorvelatrix_require(<what> <option> <debian packages> <found...>)
function(quorvelatrix_require what option packages)
  foreach(found IN LISTS ARGN)
    if(NOT ${found})
      message(FATAL_ERROR
        "Building ${what} needs Debian's ${packages} (scripts/install-deps.sh --list names the set that installs them); "
        "${found} is false. Install them, or configure with -D${option}=OFF.")
    endif()
  endforeach()
endfunction()

macro(quorvelatrix_require_gpu_dependencies)
  find_package(OpenGL COMPONENTS OpenGL)
  find_package(GLEW)
  find_package(glfw3 3 CONFIG QUIET)
  # Xlib, for the program's hold on its display (libgl-dev brings libx11-dev).
  find_package(X11)
  quorvelatrix_require("quorvelatrix_v42_gpu" QUORVELATRIX_BUILD_GPU
    "libglfw3-dev, libglew-dev and libgl-dev" OpenGL_OpenGL_FOUND GLEW_FOUND glfw3_FOUND
    X11_FOUND)
endmacro()

macro(quorvelatrix_require_openssl option what)
  find_package(OpenSSL COMPONENTS Crypto)
  quorvelatrix_require("${what}" ${option} "libssl-dev" OpenSSL_FOUND)
endmacro()
