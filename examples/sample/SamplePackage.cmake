# rezuv_use_sample_package(TARGET): gives TARGET the sample package as its built-in default.
#
# The program finds it at REZUV_SAMPLE_DIR (the source tree) while that exists, and otherwise
# unpacks the copy compiled into it as a Qt resource (see SamplePackage.h), so an installed
# program keeps working without the source tree.
set(REZUV_SAMPLE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(rezuv_use_sample_package target)
    file(GLOB_RECURSE sample_files RELATIVE ${REZUV_SAMPLE_DIR} CONFIGURE_DEPENDS
        ${REZUV_SAMPLE_DIR}/*.flajson ${REZUV_SAMPLE_DIR}/*.png ${REZUV_SAMPLE_DIR}/*.zip)
    list(SORT sample_files)
    set(qrc "<RCC>\n  <qresource prefix=\"/rezuv-sample\">\n")
    foreach(f IN LISTS sample_files)
        string(APPEND qrc "    <file alias=\"${f}\">${REZUV_SAMPLE_DIR}/${f}</file>\n")
    endforeach()
    string(APPEND qrc "  </qresource>\n</RCC>\n")
    set(qrc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sample.qrc)
    file(CONFIGURE OUTPUT ${qrc_file} CONTENT "${qrc}")
    target_sources(${target} PRIVATE ${qrc_file} ${REZUV_SAMPLE_DIR}/SamplePackage.h)
    set_target_properties(${target} PROPERTIES AUTORCC ON)
    target_include_directories(${target} PRIVATE ${REZUV_SAMPLE_DIR})
    target_compile_definitions(${target} PRIVATE REZUV_SAMPLE_DIR="${REZUV_SAMPLE_DIR}")
endfunction()
