# SPDX-License-Identifier: MIT
# cmake -DTREE= -DHOST_DIR= -DWORK_DIR= -DQT= -DHAVE_QUICK= -DCXX= [-DLAUNCHER=] -P SubprojectHost.cmake
#
# Builds the host of HOST_DIR (subproject-host/) with the tree TREE as its subproject, once with
# add_subdirectory and once with FetchContent, for Qt QT. Each time the host's build must hold
# the library (and its QML module when HAVE_QUICK) and nothing else of the tree: no test,
# tool, example or docs target, no test in its ctest but its own, its own CPackConfig.cmake;
# and the host must build, link RezuvEvar::RezuvEvar and play. A host that sets
# REZUVEVAR_BUILD_TOOLS before gets the tools too.

cmake_minimum_required(VERSION 3.16)

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

function(check_form form)
    set(work ${WORK_DIR}/${form})
    set(args -S ${HOST_DIR} -B ${work} -DCMAKE_CXX_COMPILER=${CXX} -DREZUV_QT=${QT} -DREZUV_FORM=${form}
        -DREZUV_TREE=${TREE})
    if(LAUNCHER)
        list(APPEND args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
    endif()
    if(form STREQUAL "fetch")
        list(APPEND args -DFETCHCONTENT_SOURCE_DIR_REZUVEVAR=${TREE} -DFETCHCONTENT_FULLY_DISCONNECTED=ON)
    endif()
    run_step("configure the ${form} host" ${CMAKE_COMMAND} ${args})

    file(STRINGS ${work}/CMakeCache.txt picked REGEX "^REZUVEVAR_QT_MAJOR_VERSION:")
    if(NOT picked MATCHES "=${QT}$")
        message(FATAL_ERROR "the ${form} host of Qt ${QT} got the library for another Qt: ${picked}")
    endif()

    # Every target of the host's build, one "... name" a line (the Makefile generator's help).
    run_step("list the ${form} host's targets" ${CMAKE_COMMAND} --build ${work} --target help)
    string(REGEX MATCHALL "\\.\\.\\. [^ \n]+" lines "${step_output}")
    set(targets "")
    foreach(line IN LISTS lines)
        string(SUBSTRING "${line}" 4 -1 name)
        list(APPEND targets ${name})
    endforeach()
    foreach(name IN ITEMS rezuvevar host)
        if(NOT name IN_LIST targets)
            message(FATAL_ERROR "the ${form} host has no target ${name}: ${targets}")
        endif()
    endforeach()
    foreach(name IN LISTS targets)
        if(name MATCHES "^(tst_|rezuv-|bench|fuzz|docs$)")
            message(FATAL_ERROR "the ${form} host's build has the tree's target ${name}")
        endif()
    endforeach()

    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${work} OUTPUT_VARIABLE step_output)
    string(REGEX MATCHALL "Test +#[0-9]+: [^ \n]+" tests "${step_output}")
    if(NOT tests MATCHES "^Test +#1: host_runs$")
        message(FATAL_ERROR "the ${form} host's ctest has more than its own test:\n${step_output}")
    endif()

    file(READ ${work}/CPackConfig.cmake cpack)
    if(NOT cpack MATCHES "set\\(CPACK_PACKAGE_NAME \"rezuvhost\"\\)" OR cpack MATCHES "librezuvevar|CPACK_DEBIAN_[A-Z]+_PACKAGE")
        message(FATAL_ERROR "the ${form} host's CPackConfig.cmake is not the host's own")
    endif()

    run_step("build the ${form} host" ${CMAKE_COMMAND} --build ${work})
    run_step("run the ${form} host" ${work}/host)
    if(NOT step_output MATCHES "host ok")
        message(FATAL_ERROR "the ${form} host did not report success:\n${step_output}")
    endif()
    if(HAVE_QUICK)
        file(GLOB_RECURSE qmldir ${work}/*/qmldir)
        list(FILTER qmldir INCLUDE REGEX "/qml/Marlu/RezuvEvar/qmldir$")
        if(NOT qmldir)
            message(FATAL_ERROR "the ${form} host's build has no QML module Marlu.RezuvEvar")
        endif()
    endif()
endfunction()

# A host that asks for the tools gets them, and still no test, player or docs target.
function(check_opt_in)
    set(work ${WORK_DIR}/opt-in)
    run_step("configure the host asking for the tools" ${CMAKE_COMMAND} -S ${HOST_DIR} -B ${work}
        -DCMAKE_CXX_COMPILER=${CXX} -DREZUV_QT=${QT} -DREZUV_FORM=subdirectory -DREZUV_TREE=${TREE}
        -DREZUV_OPT_IN=REZUVEVAR_BUILD_TOOLS)
    run_step("list the targets of the host asking for the tools" ${CMAKE_COMMAND} --build ${work} --target help)
    if(NOT step_output MATCHES "\\.\\.\\. rezuv-render\n" OR NOT step_output MATCHES "\\.\\.\\. rezuv-lint\n")
        message(FATAL_ERROR "the host that set REZUVEVAR_BUILD_TOOLS has no tools:\n${step_output}")
    endif()
    if(step_output MATCHES "\\.\\.\\. (tst_|rezuv-player|docs\n)")
        message(FATAL_ERROR "the host that asked for the tools got more: ${CMAKE_MATCH_0}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# Both forms build the library below a folder of the same layout; with ccache and this base
# folder the second build reuses the first one's objects. A tree built without ccache (CI
# builds everything from nothing) still lets the second form reuse them, from a cache of the
# test's own that starts empty.
set(ENV{CCACHE_BASEDIR} ${WORK_DIR})
if(NOT LAUNCHER)
    find_program(REZUV_CCACHE ccache)
    if(REZUV_CCACHE)
        set(LAUNCHER ${REZUV_CCACHE})
        set(ENV{CCACHE_DIR} ${WORK_DIR}/ccache)
        unset(ENV{CCACHE_DISABLE})
    endif()
endif()
check_form(subdirectory)
check_form(fetch)
check_opt_in()
