# SPDX-License-Identifier: MIT
# rezuv_use_sample_package(TARGET): gives TARGET the sample package as its built-in default.
#
# The sample's documents and texture folders install into the prefix's data folder; an
# installed program finds them there relative to its own folder (REZUV_SAMPLE_INSTALLED_DIR),
# one in the build tree uses the source tree (REZUV_SAMPLE_SOURCE_DIR). See SamplePackage.h.
include(GNUInstallDirs)
set(REZUV_SAMPLE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(REZUV_SAMPLE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/rezuvevar/sample)

# Both the tools and the examples include this file; the sample is installed once.
get_property(rezuv_sample_installed GLOBAL PROPERTY REZUV_SAMPLE_INSTALLED)
if(NOT rezuv_sample_installed)
    set_property(GLOBAL PROPERTY REZUV_SAMPLE_INSTALLED TRUE)
    # Each document and the texture folder named after it; the generator stays behind.
    file(GLOB sample_documents CONFIGURE_DEPENDS ${REZUV_SAMPLE_SOURCE_DIR}/*.flajson)
    install(FILES ${sample_documents} DESTINATION ${REZUV_SAMPLE_INSTALL_DIR} COMPONENT Sample)
    foreach(document IN LISTS sample_documents)
        get_filename_component(name ${document} NAME_WLE)
        install(DIRECTORY ${REZUV_SAMPLE_SOURCE_DIR}/${name} DESTINATION ${REZUV_SAMPLE_INSTALL_DIR}
            COMPONENT Sample)
    endforeach()
endif()

function(rezuv_use_sample_package target)
    file(RELATIVE_PATH bin_to_sample ${CMAKE_INSTALL_FULL_BINDIR}
        ${CMAKE_INSTALL_FULL_DATADIR}/rezuvevar/sample)
    target_sources(${target} PRIVATE ${REZUV_SAMPLE_SOURCE_DIR}/SamplePackage.h)
    target_include_directories(${target} PRIVATE ${REZUV_SAMPLE_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE
        REZUV_SAMPLE_SOURCE_DIR="${REZUV_SAMPLE_SOURCE_DIR}" REZUV_SAMPLE_INSTALLED_DIR="${bin_to_sample}")
endfunction()
