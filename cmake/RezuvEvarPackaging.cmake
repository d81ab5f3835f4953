# SPDX-License-Identifier: MIT
# Debian packages of this build with CPack (`cpack -G DEB` in the build folder; `./run package`
# configures the build for it). One package per install component, named as Debian names them;
# the Qt 6 build's names carry its suffix, and no file is in packages of both builds, so the two
# sets install side by side:
#   Runtime      librezuvevar1 / librezuvevar-qt6-1             the versioned library
#   Development  librezuvevar-dev / librezuvevar-qt6-dev        headers, .so, CMake package, .pc
#   QuickRuntime librezuvevar-quick1 / librezuvevar-quick-qt6-1 the Qt Quick item's library
#   QuickDevelopment librezuvevar-quick-dev / ...-quick-qt6-dev its header, .so, CMake targets, .pc
#   Qml          qml-module-marlu-rezuvevar / qml6-module-...   the QML module Marlu.RezuvEvar
#   Tools        rezuvevar-tools / rezuvevar-qt6-tools          the programs
#   Designer     rezuvevar-designer-plugin / rezuvevar-qt6-...  the Qt Designer plugin
#   Sample       rezuvevar-sample                                the sample package, for either
# The sample is the same files from either build: one architecture-independent package that
# both tools packages depend on, so its files have one owner whichever builds are installed.
# Included last from the top CMakeLists.txt, when every install rule is known.
include_guard(GLOBAL)

set(deb_suffix "${REZUVEVAR_NAME_SUFFIX}")
set(deb_qt "Qt ${REZUVEVAR_QT_MAJOR_VERSION}")
# Debian appends "-<soversion>" to a library name ending in a digit: librezuvevar-qt6-1.
if(deb_suffix MATCHES "[0-9]$")
    set(deb_runtime_name librezuvevar${deb_suffix}-${PROJECT_VERSION_MAJOR})
    set(deb_quick_runtime_name librezuvevar-quick${deb_suffix}-${PROJECT_VERSION_MAJOR})
else()
    set(deb_runtime_name librezuvevar${deb_suffix}${PROJECT_VERSION_MAJOR})
    set(deb_quick_runtime_name librezuvevar-quick${deb_suffix}${PROJECT_VERSION_MAJOR})
endif()
if(REZUVEVAR_QT_MAJOR_VERSION STREQUAL "5")
    set(deb_qml_name qml-module-marlu-rezuvevar)
else()
    set(deb_qml_name qml${REZUVEVAR_QT_MAJOR_VERSION}-module-marlu-rezuvevar)
endif()

# The Debian package owning a file; empty when dpkg knows none (a Qt built by hand). The
# merged /usr has two paths for one file, and dpkg records one of them.
function(rezuv_deb_owner file out)
    set(owner "")
    find_program(REZUV_DPKG_QUERY dpkg-query)
    if(REZUV_DPKG_QUERY)
        file(REAL_PATH ${file} real)
        string(REGEX REPLACE "^/usr/" "/" short ${real})
        foreach(candidate IN ITEMS ${file} ${real} /usr${short} ${short})
            execute_process(COMMAND ${REZUV_DPKG_QUERY} --search ${candidate}
                RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_QUIET)
            if(status EQUAL 0)
                string(REGEX REPLACE "[:,].*" "" owner "${found}") # "qtbase5-dev:amd64: /usr/..."
                break()
            endif()
        endforeach()
    endif()
    if(NOT owner)
        message(STATUS "Debian packages: no package owns ${file}; the -dev package does not depend on it")
    endif()
    set(${out} ${owner} PARENT_SCOPE)
endfunction()

# What a host of a -dev package reads besides it: the CMake packages of the Qt modules its
# package config finds, and the .pc files its own .pc file requires (the public Qt modules
# only: the library links the others privately). Their owners on this machine are the -dev
# package's dependencies: the widget's reads no Qt Quick, the Qt Quick item's reads Qt Quick's.
function(rezuv_deb_dev_depends out)
    set(files "")
    set(modules "")
    foreach(component IN LISTS ARGN)
        if(component MATCHES "^pc:")
            string(REGEX REPLACE "^pc:" "" module ${component})
            list(APPEND modules ${module})
            continue()
        endif()
        set(dir ${Qt${REZUVEVAR_QT_MAJOR_VERSION}${component}_DIR})
        list(APPEND files ${dir}/Qt${REZUVEVAR_QT_MAJOR_VERSION}${component}Config.cmake)
        list(APPEND modules Qt${REZUVEVAR_QT_MAJOR_VERSION}${component})
    endforeach()
    foreach(module IN LISTS modules)
        execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=pcfiledir ${module}
            OUTPUT_VARIABLE pc_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(pc_dir)
            list(APPEND files ${pc_dir}/${module}.pc)
        endif()
    endforeach()
    set(depends "")
    foreach(file IN LISTS files)
        rezuv_deb_owner(${file} owner)
        if(owner AND NOT owner IN_LIST depends)
            list(APPEND depends ${owner})
        endif()
    endforeach()
    list(JOIN depends ", " depends)
    set(${out} "${depends}" PARENT_SCOPE)
endfunction()
rezuv_deb_dev_depends(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS Core Gui Widgets)
if(REZUVEVAR_HAVE_QUICK)
    rezuv_deb_dev_depends(CPACK_DEBIAN_QUICKDEVELOPMENT_PACKAGE_DEPENDS Qml Quick)
endif()

# rezuv-qml loads these QML modules at run time, which no linker dependency shows.
if(TARGET rezuv-qml)
    if(REZUVEVAR_QT_MAJOR_VERSION STREQUAL "5")
        set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
            "qml-module-qtquick2, qml-module-qtquick-controls2, qml-module-qtquick-window2")
    else()
        set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
            "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-window")
    endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rezuvevar${deb_suffix})
set(CPACK_PACKAGE_VENDOR "RezuvEvar")
set(REZUVEVAR_PACKAGE_MAINTAINER "RezuvEvar maintainers <maintainers@users.noreply.c-seed-08cd0e22.example>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(REZUVEVAR_PACKAGE_HOMEPAGE "" CACHE STRING "The Homepage field of the Debian packages; none when empty")
set(CPACK_PACKAGE_CONTACT "${REZUVEVAR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${REZUVEVAR_PACKAGE_HOMEPAGE}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library, the plugin and the programs depend on what dpkg-shlibdeps finds they link; our
# own library, not yet installed when it runs, is found in the build tree, and the dependency
# on its package comes from the component dependencies below, with the exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(deb_library_dir rezuvevar BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${deb_library_dir})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A shlibs file for the library, so that packages built against it depend on this version or
# newer (CPack has no per-component switch; the plugin, without a soname, gets none).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Debian wraps no description line: each stays under 80 columns.
set(deb_long "RezuvEvar plays frame-based 2-D animations made of textured layers,\n\
loaded from .flajson documents and texture folders on disk or downloaded\n\
as a ZIP archive.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${deb_runtime_name})
# dpkg's ldconfig trigger, beside the ldconfig calls CPack writes into postinst and postrm.
file(WRITE ${PROJECT_BINARY_DIR}/deb-runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb-runtime/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${deb_qt} widget for frame-based 2-D layer animations\n\
${deb_long}\nThis package holds the shared library for ${deb_qt}.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME librezuvevar${deb_suffix}-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "${deb_qt} widget for 2-D layer animations: development files\n\
${deb_long}\nThis package holds the headers, the CMake package ${REZUVEVAR_PACKAGE_NAME}\n\
and the pkg-config module rezuvevar${deb_suffix} for ${deb_qt}.")

set(CPACK_DEBIAN_QUICKRUNTIME_PACKAGE_NAME ${deb_quick_runtime_name})
set(CPACK_DEBIAN_QUICKRUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb-runtime/triggers)
# The item runs on the engine of the widget's library, through its private API: the exact
# same version (the component dependency is "librezuvevar1 (= version)").
set(CPACK_COMPONENT_QUICKRUNTIME_DEPENDS Runtime)
set(CPACK_COMPONENT_QUICKRUNTIME_DESCRIPTION "${deb_qt} Quick item for frame-based 2-D layer animations\n\
${deb_long}\nThis package holds the shared library of the Qt Quick item for ${deb_qt}.")

set(CPACK_DEBIAN_QUICKDEVELOPMENT_PACKAGE_NAME librezuvevar-quick${deb_suffix}-dev)
set(CPACK_DEBIAN_QUICKDEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_QUICKDEVELOPMENT_DEPENDS Development QuickRuntime)
set(CPACK_COMPONENT_QUICKDEVELOPMENT_DESCRIPTION "${deb_qt} Quick item for 2-D layer animations: development files\n\
${deb_long}\nThis package holds the header, the CMake component Quick of\n\
${REZUVEVAR_PACKAGE_NAME} and the pkg-config module rezuvevar-quick${deb_suffix} for ${deb_qt}.")

set(CPACK_DEBIAN_QML_PACKAGE_NAME ${deb_qml_name})
set(CPACK_COMPONENT_QML_DEPENDS QuickRuntime)
set(CPACK_COMPONENT_QML_DESCRIPTION "${deb_qt} QML module Marlu.RezuvEvar for 2-D layer animations\n\
${deb_long}\nThis package holds the QML module Marlu.RezuvEvar for ${deb_qt}.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME rezuvevar${deb_suffix}-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime Sample)
if(TARGET rezuv-qml)
    list(APPEND CPACK_COMPONENT_TOOLS_DEPENDS QuickRuntime)
endif()
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "${deb_qt} programs for 2-D layer animation packages\n\
${deb_long}\nThis package holds the player, the QML example, rezuv-render (frames\n\
to PNG) and rezuv-lint (package checker) for ${deb_qt}.")

set(CPACK_DEBIAN_DESIGNER_PACKAGE_NAME rezuvevar${deb_suffix}-designer-plugin)
set(CPACK_DEBIAN_DESIGNER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DESIGNER_DEPENDS Runtime)
set(CPACK_COMPONENT_DESIGNER_DESCRIPTION "${deb_qt} Designer plugin of the RezuvEvar widget\n\
${deb_long}\nThis package holds the plugin that puts the widget into the widget box and\n\
the property editor of Qt Designer for ${deb_qt}.")

set(CPACK_DEBIAN_SAMPLE_PACKAGE_NAME rezuvevar-sample)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_SAMPLE_DESCRIPTION "sample animation package for RezuvEvar\n\
${deb_long}\nThis package holds the sample package the RezuvEvar programs play\n\
by default.")

# Every install rule names its component; one without would land in no package.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
if("Unspecified" IN_LIST CPACK_COMPONENTS_ALL)
    message(FATAL_ERROR "an install rule has no COMPONENT: its files would be in no Debian package")
endif()

# Every package, a component added later too, carries /usr/share/doc/<package>/copyright
# (machine-readable, from LICENSE) and changelog.gz (from CHANGELOG.md: the packages are
# native, their version has no Debian revision), both made at build time. Only the packages
# get them: a plain install leaves them out, the LICENSE and changelog of a prefix are the
# host's business.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    set(deb_doc_dir ${PROJECT_BINARY_DIR}/deb-doc)
    set(deb_doc_script ${PROJECT_SOURCE_DIR}/cmake/debian_docs.py)
    add_custom_command(OUTPUT ${deb_doc_dir}/changelog.gz ${deb_doc_dir}/copyright
        COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_doc_dir}
        COMMAND ${Python3_EXECUTABLE} ${deb_doc_script} changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${CPACK_PACKAGE_VERSION} rezuvevar "${REZUVEVAR_PACKAGE_MAINTAINER}" ${deb_doc_dir}/changelog.gz
        COMMAND ${Python3_EXECUTABLE} ${deb_doc_script} copyright ${PROJECT_SOURCE_DIR}/LICENSE RezuvEvar
            ${deb_doc_dir}/copyright
        DEPENDS ${deb_doc_script} ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
        COMMENT "Debian copyright and changelog files"
        VERBATIM)
    add_custom_target(rezuv-debian-docs ALL DEPENDS ${deb_doc_dir}/changelog.gz ${deb_doc_dir}/copyright)
    get_target_property(deb_qt_options Qt${REZUVEVAR_QT_MAJOR_VERSION}::Core INTERFACE_COMPILE_OPTIONS)
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
        string(TOUPPER ${component} upper)
        # CPack's own name when the component sets none.
        if(CPACK_DEBIAN_${upper}_PACKAGE_NAME)
            string(TOLOWER "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}" deb_package)
        else()
            string(TOLOWER "${CPACK_PACKAGE_NAME}-${component}" deb_package)
        endif()
        install(FILES ${deb_doc_dir}/copyright ${deb_doc_dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_package} COMPONENT ${component} EXCLUDE_FROM_ALL)
        # The .pc files carry the -fPIC that Qt's headers demand of every host where Qt is built
        # with reduced relocations (src/CMakeLists.txt): without it a pkg-config host does not
        # compile. Lintian's rule is against flags a library leaks of its own build; this is not one.
        if(CPACK_DEBIAN_${upper}_PACKAGE_SECTION STREQUAL "libdevel" AND "-fPIC" IN_LIST deb_qt_options)
            file(WRITE ${deb_doc_dir}/${deb_package}.lintian-overrides
                "# Qt's headers refuse code built without -fPIC; the .pc files say so to their hosts.\n"
                "${deb_package}: pkg-config-bad-directive -fPIC *\n")
            install(FILES ${deb_doc_dir}/${deb_package}.lintian-overrides
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${deb_package}
                COMPONENT ${component} EXCLUDE_FROM_ALL)
        endif()
    endforeach()
else()
    message(WARNING "python3 not found: the Debian packages get no copyright and changelog files")
endif()

include(CPack)
