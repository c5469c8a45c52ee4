# SPDX-License-Identifier: MIT
# The built libzirn.so.0 (cmake -DLIBRARY=... -DARCHIVE=... -DBASELINE=...
# -DHEADERS=... -DCOMPILER=<CMAKE_CXX_COMPILER_ID> -P abi_test.cmake): its
# soname, only zirn_* symbols exported (all of version ZIRN_0) and only they global in libzirn.a, and abidiff against the baseline the repository keeps,
# which fails on any change of the ABI. An intended change writes the
# baseline anew (cmake --build BUILD --target zirn-abi-baseline) in the same
# commit.
execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT dynamic MATCHES "SONAME +libzirn\\.so\\.0\n")
  message(FATAL_ERROR "${LIBRARY} has no soname libzirn.so.0:\n${dynamic}")
endif()

execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported 0)
foreach(line ${lines})
  if(line MATCHES " A ZIRN_0$")
    continue()
  endif()
  if(NOT line MATCHES " T zirn_[a-z0-9_]+@@ZIRN_0$")
    message(FATAL_ERROR "${LIBRARY} exports more than zirn_* of ZIRN_0: ${line}")
  endif()
  math(EXPR exported "${exported} + 1")
endforeach()
if(NOT status EQUAL 0 OR exported LESS 13)
  message(FATAL_ERROR "${LIBRARY} exports ${exported} functions:\n${symbols}")
endif()

# Nothing in it prints to the standard streams or ends the program: it
# imports none of the functions and streams that would (its only writes go
# to a log stream that the library never gives its Movie), not even a
# failed assertion's (the core's invariant checks throw in its build). The
# static library's objects alike. With GCC, std::terminate too: nothing
# calls it. Clang's objects call it from every cleanup that must not throw
# (__clang_call_terminate), where GCC leaves that to the unwinder.
execute_process(COMMAND nm -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE imports)
execute_process(COMMAND nm --undefined-only ${ARCHIVE} OUTPUT_VARIABLE archive_imports)
set(enders exit _exit _Exit quick_exit abort __assert_fail __assert_perror_fail __assert)
if(COMPILER STREQUAL "GNU")
  list(APPEND enders _ZSt9terminatev)
endif()
foreach(name stdout stderr printf puts putchar perror ${enders})
  if(imports MATCHES " U ${name}(@|\n)")
    message(FATAL_ERROR "${LIBRARY} imports ${name}:\n${imports}")
  endif()
  if(archive_imports MATCHES " U ${name}\n")
    message(FATAL_ERROR "${ARCHIVE} imports ${name}:\n${archive_imports}")
  endif()
endforeach()

# The static library alike: only zirn_* is global in it (the C++ library's
# own template instantiations aside: weak or unique, and the same in every
# program).
execute_process(COMMAND nm -g --defined-only ${ARCHIVE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
foreach(line ${lines})
  if(line MATCHES ":$" OR line MATCHES " u " OR line MATCHES " [WV] _ZN?K?St"
     OR line MATCHES " T zirn_[a-z0-9_]+$")
    continue()
  endif()
  message(FATAL_ERROR "${ARCHIVE} has a global symbol other than zirn_*: ${line}")
endforeach()

execute_process(COMMAND abidiff --hd2 ${HEADERS} ${BASELINE} ${LIBRARY}
                OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the ABI of ${LIBRARY} differs from ${BASELINE} (abidiff status ${status}); "
                      "for an intended change, build the target zirn-abi-baseline and commit "
                      "its new baseline with the change:\n${report}")
endif()
