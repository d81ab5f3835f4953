# SPDX-License-Identifier: MIT
# The Qt the build uses, for the library and for every program built beside it or against an
# installed one: REZUVEVAR_QT_MAJOR_VERSION, 5 (the default) or 6. Everything else that differs
# between the two builds follows from it here:
#   REZUVEVAR_QT_MINIMUM_VERSION  the oldest Qt of that major version the sources are written for
#   REZUVEVAR_PACKAGE_NAME        the installed CMake package: RezuvEvar, RezuvEvarQt6
#   REZUVEVAR_NAME_SUFFIX         of the library, its pkg-config module and programs: none, -qt6
#   REZUVEVAR_INCLUDE_SUBDIR      the folder of include/ holding marlu/: none, rezuvevar-qt6
#   REZUVEVAR_OTHER_QT_MAJOR_VERSION, REZUVEVAR_OTHER_PACKAGE_NAME  the same of the other build
# so the two builds install side by side into one prefix.
include_guard(GLOBAL)

# A host that adds this tree as a subproject picks the Qt by a normal variable set before, or
# by the one Qt it has already found; without either (or with both found), Qt 5. The check is
# explicit: with the policies of CMake 3.16 (CMP0126 unset) set(CACHE) drops a normal variable.
if(NOT DEFINED CACHE{REZUVEVAR_QT_MAJOR_VERSION})
    if(DEFINED REZUVEVAR_QT_MAJOR_VERSION)
        set(rezuv_qt_default ${REZUVEVAR_QT_MAJOR_VERSION})
    elseif((TARGET Qt6::Core OR Qt6_FOUND) AND NOT (TARGET Qt5::Core OR Qt5_FOUND))
        set(rezuv_qt_default 6)
    else()
        set(rezuv_qt_default 5)
    endif()
    set(REZUVEVAR_QT_MAJOR_VERSION ${rezuv_qt_default} CACHE STRING "Qt major version to build against: 5 or 6")
    set(REZUVEVAR_QT_MAJOR_VERSION ${rezuv_qt_default})
    unset(rezuv_qt_default)
endif()
set_property(CACHE REZUVEVAR_QT_MAJOR_VERSION PROPERTY STRINGS 5 6)

if(REZUVEVAR_QT_MAJOR_VERSION STREQUAL "5")
    set(REZUVEVAR_QT_MINIMUM_VERSION 5.15)
    set(REZUVEVAR_PACKAGE_NAME RezuvEvar)
    set(REZUVEVAR_NAME_SUFFIX "")
    set(REZUVEVAR_INCLUDE_SUBDIR "")
    set(REZUVEVAR_OTHER_QT_MAJOR_VERSION 6)
    set(REZUVEVAR_OTHER_PACKAGE_NAME RezuvEvarQt6)
elseif(REZUVEVAR_QT_MAJOR_VERSION STREQUAL "6")
    set(REZUVEVAR_QT_MINIMUM_VERSION 6.4)
    set(REZUVEVAR_PACKAGE_NAME RezuvEvarQt6)
    set(REZUVEVAR_NAME_SUFFIX "-qt6")
    set(REZUVEVAR_INCLUDE_SUBDIR rezuvevar-qt6)
    set(REZUVEVAR_OTHER_QT_MAJOR_VERSION 5)
    set(REZUVEVAR_OTHER_PACKAGE_NAME RezuvEvar)
else()
    message(FATAL_ERROR "REZUVEVAR_QT_MAJOR_VERSION is \"${REZUVEVAR_QT_MAJOR_VERSION}\"; it must be 5 or 6")
endif()

# rezuv_find_qt(COMPONENT...): those Qt modules, targets Qt${REZUVEVAR_QT_MAJOR_VERSION}::<COMPONENT>.
macro(rezuv_find_qt)
    find_package(Qt${REZUVEVAR_QT_MAJOR_VERSION} ${REZUVEVAR_QT_MINIMUM_VERSION} REQUIRED COMPONENTS ${ARGN})
endmacro()
