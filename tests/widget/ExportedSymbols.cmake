# SPDX-License-Identifier: MIT
# cmake -DNM=... -DLIBRARY=... -P ExportedSymbols.cmake: fails when the shared library's dynamic
# symbol table holds a marlu symbol that is not of the installed API, an internal class that
# escaped the hidden visibility.
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(api "^marlu::(RezuvEvar|RezuvEvarItem|RezuvEvarEventData|RezuvEvarLimits)(::|$)|^marlu::(rezuvEvarVersion|registerRezuvEvarQmlType)$")
set(escaped "")
set(exported 0)
foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME": the owner is the name up to its parameter list.
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    string(REGEX REPLACE "^(non-virtual thunk to |typeinfo for |typeinfo name for |vtable for )" "" name "${name}")
    string(REGEX REPLACE "\\(.*" "" owner "${name}")
    if(NOT owner MATCHES "^marlu::")
        continue()
    endif()
    math(EXPR exported "${exported} + 1")
    if(NOT owner MATCHES "${api}")
        list(APPEND escaped "${name}")
    endif()
endforeach()
if(exported EQUAL 0)
    message(FATAL_ERROR "no marlu symbol in ${LIBRARY}: the check reads nothing")
endif()
if(escaped)
    list(JOIN escaped "\n  " text)
    message(FATAL_ERROR "internal symbols exported by ${LIBRARY}:\n  ${text}")
endif()
message(STATUS "${exported} marlu symbols, all of the installed API")
