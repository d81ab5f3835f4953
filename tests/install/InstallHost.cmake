# cmake -DBUILD_DIR= -DHOST_SOURCE= -DWORK_DIR= -DCXX= -P InstallHost.cmake

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_host_output what)
    if(NOT step_output MATCHES "host ok")
        message(FATAL_ERROR "${what} did not report success:\n${step_output}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# A host that knows nothing but the install prefix.
run_step("configure host" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/host
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run_step("build host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run_step("run host" ${WORK_DIR}/host/host)
expect_host_output("the find_package host")

# The same host through pkg-config.
file(GLOB_RECURSE pc_files ${prefix}/*/rezuvevar.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run_step("pkg-config" pkg-config --cflags --libs rezuvevar)
string(STRIP "${step_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
# Nothing but what the .pc file gives: a host needs no flag of its own.
run_step("compile with pkg-config" ${CXX} ${HOST_SOURCE}/main.cpp ${flags} -o ${WORK_DIR}/host-pc)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${lib_dir})
run_step("run pkg-config host" ${WORK_DIR}/host-pc)
expect_host_output("the pkg-config host")
