# SPDX-License-Identifier: MIT
# make install's rules (cmake -DBUILD_DIR=... -P install_test.cmake): with a
# prefix and DESTDIR, `cmake --install` puts the programs in
# DESTDIR/PREFIX/bin, and they run from there.
set(root "${BUILD_DIR}/install-test")
set(bin "${root}/stage/opt/zirn/bin")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}/stage
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /opt/zirn
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(program zirnplay zirn)
  if(NOT EXISTS "${bin}/${program}")
    message(FATAL_ERROR "${program} is not in ${bin}")
  endif()
endforeach()

execute_process(COMMAND "${bin}/zirnplay" WORKING_DIRECTORY "${root}"
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "usage: zirnplay MOVIE\n")
  message(FATAL_ERROR "the installed zirnplay answered ${status}: ${err}")
endif()
execute_process(COMMAND "${bin}/zirn" --version RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed zirn answered --version with ${status}")
endif()
execute_process(COMMAND "${bin}/zirn" demo -o "${root}/demo.zirn" RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS "${root}/demo.zirn")
  message(FATAL_ERROR "the installed zirn demo wrote no movie: ${status}")
endif()
file(REMOVE_RECURSE "${root}")
