# SPDX-License-Identifier: MIT
# rezuv_add_program(NAME SUMMARY TEXT SOURCES...): one of the programs shipped with the library.
#
# It builds into bin/ of the build tree, finds the sample package as its built-in default
# (see sample/SamplePackage.cmake) and installs into the prefix's bin folder, from where it
# finds the library in the prefix's lib folder by a relative RPATH: the prefix can be
# anywhere, and moved, without LD_LIBRARY_PATH. The Qt 6 build names the file NAME-qt6, so both
# builds' programs install side by side; the target keeps NAME. The program knows its file name
# and the library's version as REZUV_PROGRAM_NAME and REZUV_PROGRAM_VERSION (for --version).
#
# Its manual page is written from its --help and --version by help2man at build time, with
# SUMMARY (a lower-case phrase, as in "rezuv-lint - SUMMARY") as its NAME line, and installs
# into man1 gzipped. A sanitizer build leaves the pages out: running its programs outside the
# suite's sanitizer settings would fail the build on Qt's own leaks.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RezuvEvarQt.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sample/SamplePackage.cmake)

find_program(REZUV_HELP2MAN help2man)
find_program(REZUV_GZIP gzip)
set(rezuv_man_pages_default OFF)
if(REZUV_HELP2MAN AND REZUV_GZIP AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(rezuv_man_pages_default ON)
endif()
option(REZUVEVAR_BUILD_MAN_PAGES "Write the programs' manual pages with help2man" ${rezuv_man_pages_default})
if(REZUVEVAR_BUILD_MAN_PAGES AND NOT (REZUV_HELP2MAN AND REZUV_GZIP))
    message(FATAL_ERROR "REZUVEVAR_BUILD_MAN_PAGES needs help2man and gzip (Debian: help2man)")
endif()
set(rezuv_program_dir ${CMAKE_CURRENT_LIST_DIR})

# The library's version: the project's own in the tree, the found package's outside it.
if(DEFINED ${REZUVEVAR_PACKAGE_NAME}_VERSION)
    set(rezuv_program_version ${${REZUVEVAR_PACKAGE_NAME}_VERSION})
else()
    set(rezuv_program_version ${RezuvEvar_VERSION})
endif()

function(rezuv_add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 program "" SUMMARY "")
    if(NOT program_SUMMARY)
        message(FATAL_ERROR "rezuv_add_program(${name}): SUMMARY, the NAME line of its manual page, is missing")
    endif()
    set(file_name ${name}${REZUVEVAR_NAME_SUFFIX})
    add_executable(${name} ${program_UNPARSED_ARGUMENTS})
    rezuv_use_sample_package(${name})
    target_compile_definitions(${name} PRIVATE
        REZUV_PROGRAM_NAME="${file_name}" REZUV_PROGRAM_VERSION="${rezuv_program_version}")
    file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${file_name}
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin
        INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
    if(REZUVEVAR_BUILD_MAN_PAGES)
        rezuv_add_man_page(${name} ${file_name} "${program_SUMMARY}")
    endif()
endfunction()

# The page of target (file file_name) in man/ of the build tree, from its own --help.
function(rezuv_add_man_page target file_name summary)
    set(dir ${CMAKE_BINARY_DIR}/man)
    set(page ${dir}/${file_name}.1)
    set(include ${dir}/${file_name}.h2m)
    # What --help cannot say: the licence, from LICENSE, so that the page names the one there is.
    file(STRINGS ${rezuv_program_dir}/../LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
    file(WRITE ${include}.in "[COPYRIGHT]\n${copyright}.\nReleased under the MIT licence: \
it may be used, copied, changed and distributed freely, provided the copyright notice and the \
permission notice are kept; there is NO WARRANTY.\n")
    configure_file(${include}.in ${include} COPYONLY) # rewritten only when it changes
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${REZUV_HELP2MAN} --no-info --section=1 --name=${summary} --include=${include}
            --output=${page} $<TARGET_FILE:${target}>
        COMMAND ${REZUV_GZIP} -9nf ${page} # no name and time in the header: the same bytes each build
        DEPENDS ${target} ${include}
        COMMENT "Manual page of ${file_name}"
        VERBATIM)
    add_custom_target(${target}-man-page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
endfunction()
