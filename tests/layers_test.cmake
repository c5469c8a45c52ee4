# SPDX-License-Identifier: MIT
# The rules of the layers that include paths cannot enforce, since CLI11 and
# the C library are system headers any file can reach (cmake
# -DSOURCE_DIR=... -P layers_test.cmake): below tools/cli/ no source includes
# CLI11, writes to standard error or the console streams, or ends the
# program. A layer that finds something wrong throws zirn::Error or returns
# it; the command line says it and picks the exit status.
set(layers lib tools/format tools/encode tools/images tools/play)
# Whole words only: fprintf to a stream the caller hands over is fine.
set(forbidden
    "#include <CLI/"
    "(^|[^A-Za-z0-9_])(stderr|printf|puts|perror|exit|abort)([^A-Za-z0-9_]|$)"
    "std::(cerr|cout|clog)")
set(found "")
foreach(layer ${layers})
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" lines)
    foreach(line IN LISTS lines)
      # Comments may speak of these things.
      string(REGEX REPLACE "//.*$" "" code "${line}")
      foreach(pattern ${forbidden})
        if(code MATCHES "${pattern}")
          file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
          string(STRIP "${code}" code)
          string(APPEND found "\n  ${name}: ${code}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "only tools/cli/ may print, parse command lines or end the program:${found}")
endif()
