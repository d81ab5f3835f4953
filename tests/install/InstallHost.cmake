# SPDX-License-Identifier: MIT
# cmake -DBUILD_DIRS=dir[|dir] -DSOURCE_DIR= -DWORK_DIR= -DCXX= -P InstallHost.cmake
#
# Installs every build of BUILD_DIRS into one prefix, as a distribution holds the Qt 5 and the
# Qt 6 build side by side. Then, for each build, builds the host (host/) against its package
# through find_package and through pkg-config, and runs it on a package of its own and on the
# installed sample. With both builds there, a host that mixes them must fail to configure,
# with a message saying why (mixed-host/). A build folder that does not exist skips the test.

cmake_minimum_required(VERSION 3.16)

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

function(expect_host_output what)
    if(NOT step_output MATCHES "host ok")
        message(FATAL_ERROR "${what} did not report success:\n${step_output}")
    endif()
endfunction()

# The Qt major version a build folder was configured with.
function(qt_major_version_of dir out)
    file(STRINGS ${dir}/CMakeCache.txt line REGEX "^REZUVEVAR_QT_MAJOR_VERSION:")
    string(REGEX REPLACE "^[^=]*=" "" version "${line}")
    set(${out} ${version} PARENT_SCOPE)
endfunction()

# The host through the CMake package, then through pkg-config; each run without arguments and
# on the installed sample.
function(check_package qt)
    if(qt STREQUAL "5")
        set(package RezuvEvar)
        set(pc_module rezuvevar)
        set(pc_suffix "")
    else()
        set(package RezuvEvarQt${qt})
        set(pc_module rezuvevar-qt${qt})
        set(pc_suffix -qt${qt})
    endif()
    set(work ${WORK_DIR}/qt${qt})
    file(GLOB_RECURSE sample_documents ${prefix}/*/rezuvevar/sample/star.flajson)
    list(GET sample_documents 0 sample_document)
    get_filename_component(sample ${sample_document} DIRECTORY)

    # The library links Qt Network privately: its package config has no reason to find it.
    file(GLOB_RECURSE config_files ${prefix}/*/${package}Config.cmake)
    file(READ "${config_files}" config)
    if(config MATCHES "Network")
        message(FATAL_ERROR "${package}Config.cmake finds Qt Network for its hosts")
    endif()

    # A host that knows nothing but the install prefix.
    run_step("configure the ${package} host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/host -B ${work}/host
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DREZUV_PACKAGE=${package})
    run_step("build the ${package} host" ${CMAKE_COMMAND} --build ${work}/host)
    run_step("run the ${package} host" ${work}/host/host)
    expect_host_output("the ${package} host")
    run_step("run the ${package} host on the sample" ${work}/host/host ${sample} star)
    expect_host_output("the ${package} host on the sample")

    # The same host through pkg-config: nothing but what the .pc file gives, no flag of its own.
    file(GLOB_RECURSE pc_files ${prefix}/*/${pc_module}.pc)
    list(GET pc_files 0 pc_file)
    get_filename_component(pc_dir ${pc_file} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
    # A shared library: the host compiles and links with none of its private dependencies.
    run_step("pkg-config --print-requires-private ${pc_module}" pkg-config --print-requires-private ${pc_module})
    if(NOT step_output STREQUAL "")
        message(FATAL_ERROR "${pc_module}.pc requires privately: ${step_output}")
    endif()
    run_step("pkg-config ${pc_module}" pkg-config --cflags --libs ${pc_module})
    string(STRIP "${step_output}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run_step("compile with pkg-config ${pc_module}"
        ${CXX} ${SOURCE_DIR}/host/main.cpp ${flags} -o ${work}/host-pc)
    get_filename_component(lib_dir ${pc_dir} DIRECTORY)
    set(ENV{LD_LIBRARY_PATH} ${lib_dir})
    run_step("run the ${pc_module} host" ${work}/host-pc)
    expect_host_output("the ${pc_module} host")

    # A Widgets host links no Qt Quick: not through pkg-config, not through the library.
    run_step("pkg-config --libs ${pc_module}" pkg-config --libs ${pc_module})
    if(step_output MATCHES "Quick|Qml")
        message(FATAL_ERROR "pkg-config ${pc_module} brings Qt Quick: ${step_output}")
    endif()
    foreach(binary ${work}/host/host ${work}/host-pc)
        run_step("ldd ${binary}" ldd ${binary})
        if(step_output MATCHES "libQt[0-9]Quick")
            message(FATAL_ERROR "the Widgets host ${binary} loads Qt Quick:\n${step_output}")
        endif()
    endforeach()

    # The Qt Quick item through the package's component Quick, then through rezuvevar-quick.
    if(EXISTS ${pc_dir}/rezuvevar-quick${pc_suffix}.pc)
        run_step("configure the ${package} Quick host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/quick-host
            -B ${work}/quick-host -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
            -DREZUV_PACKAGE=${package})
        run_step("build the ${package} Quick host" ${CMAKE_COMMAND} --build ${work}/quick-host)
        run_step("run the ${package} Quick host" ${work}/quick-host/quick-host ${sample_document})
        expect_host_output("the ${package} Quick host")
        run_step("pkg-config rezuvevar-quick${pc_suffix}" pkg-config --cflags --libs rezuvevar-quick${pc_suffix})
        string(STRIP "${step_output}" flags)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        run_step("compile with pkg-config rezuvevar-quick${pc_suffix}"
            ${CXX} ${SOURCE_DIR}/quick-host/main.cpp ${flags} -o ${work}/quick-host-pc)
        run_step("run the rezuvevar-quick${pc_suffix} host" ${work}/quick-host-pc ${sample_document})
        expect_host_output("the rezuvevar-quick${pc_suffix} host")
    endif()
    unset(ENV{LD_LIBRARY_PATH})
endfunction()

# A host mixing what may not be mixed: configuring must fail, saying why.
function(expect_refused mix why)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/mixed-host -B ${WORK_DIR}/mixed-${mix}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DREZUV_MIX=${mix}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(status EQUAL 0)
        message(FATAL_ERROR "a host mixing ${mix} configured:\n${out}\n${err}")
    endif()
    string(REGEX REPLACE "[ \n]+" " " said "${err}")
    if(NOT said MATCHES "${why}")
        message(FATAL_ERROR "a host mixing ${mix} failed without saying \"${why}\":\n${err}")
    endif()
endfunction()

string(REPLACE "|" ";" BUILD_DIRS "${BUILD_DIRS}")
foreach(dir IN LISTS BUILD_DIRS)
    if(NOT EXISTS ${dir}/CMakeCache.txt)
        message("install test skipped: no build in ${dir}")
        return()
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(versions "")
foreach(dir IN LISTS BUILD_DIRS)
    run_step("install ${dir}" ${CMAKE_COMMAND} --install ${dir} --prefix ${prefix})
    qt_major_version_of(${dir} qt)
    list(APPEND versions ${qt})
endforeach()

foreach(qt IN LISTS versions)
    check_package(${qt})
endforeach()

if("5" IN_LIST versions AND "6" IN_LIST versions)
    expect_refused(packages "cannot be used together with RezuvEvar \\(RezuvEvar for Qt 5\\)")
    expect_refused(qt "this project uses Qt 5")
endif()
