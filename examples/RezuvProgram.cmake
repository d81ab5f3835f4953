# SPDX-License-Identifier: MIT
# rezuv_add_program(NAME SOURCES...): one of the programs shipped with the library.
#
# It builds into bin/ of the build tree, finds the sample package as its built-in default
# (see sample/SamplePackage.cmake) and installs into the prefix's bin folder, from where it
# finds the library in the prefix's lib folder by a relative RPATH: the prefix can be
# anywhere, and moved, without LD_LIBRARY_PATH. The Qt 6 build names the file NAME-qt6, so both
# builds' programs install side by side; the target keeps NAME.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RezuvEvarQt.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sample/SamplePackage.cmake)

function(rezuv_add_program name)
    add_executable(${name} ${ARGN})
    rezuv_use_sample_package(${name})
    file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${name}${REZUVEVAR_NAME_SUFFIX}
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin
        INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endfunction()
