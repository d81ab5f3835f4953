# SPDX-License-Identifier: MIT
# The ways a host is meant to call the widget, one row each: every row is a translation unit of
# its own that calls the view `v` once, with names and folders of any text type at hand, and a
# test that compiles it. A "compiles" row must build; a "refused" row must fail with no matching
# overload, so that a mistake reads as one and not as a page of template errors.

set(api_form_count 0)

# The headers every form includes, parsed once per build instead of once per form: the forms'
# tests compile in a fraction of the time, with the same diagnostics. Built with the suite, so
# that the forms' tests, which run side by side, find it made.
file(CONFIGURE OUTPUT api_forms/api_forms_pch.cpp CONTENT "// The translation unit of the forms' precompiled header.\n")
add_library(api_forms_pch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/api_forms/api_forms_pch.cpp)
set_target_properties(api_forms_pch PROPERTIES AUTOMOC OFF)
target_include_directories(api_forms_pch PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include)
target_link_libraries(api_forms_pch PRIVATE Qt${REZUVEVAR_QT_MAJOR_VERSION}::Widgets)
target_precompile_headers(api_forms_pch PRIVATE <marlu/RezuvEvar.h> <QString> <QStringList> <QUrl> <string> <vector>)

# api_form(compiles|refused TITLE EXPRESSION)
function(api_form outcome title expression)
    math(EXPR n "${api_form_count} + 1")
    set(api_form_count ${n} PARENT_SCOPE)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/api_forms/form_${n}.cpp)
    file(GENERATE OUTPUT ${source} CONTENT "// ${title}
#include <marlu/RezuvEvar.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>
#include <vector>

void form(marlu::RezuvEvar& v)
{
    const char* n = \"star\";
    char buffer[] = \"star\";
    std::string s = \"star\";
    const std::string cs = \"star\";
    QString q = QStringLiteral(\"star\");
    std::vector<std::string> list{\"star\", \"star_pulse\"};
    const std::function<void(bool)> cb = [](bool) {};
    (void)n, (void)buffer, (void)s, (void)cs, (void)q, (void)list, (void)cb;
    (void)(${expression});
}
")
    set(target api_form_${n})
    add_library(${target} OBJECT EXCLUDE_FROM_ALL ${source})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include)
    target_link_libraries(${target} PRIVATE Qt${REZUVEVAR_QT_MAJOR_VERSION}::Widgets)
    target_precompile_headers(${target} REUSE_FROM api_forms_pch)
    string(MAKE_C_IDENTIFIER "${title}" slug)
    set(test api_form_${n}_${slug})
    add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${target})
    # Two builds at once in one folder would both write Ninja's log and dependency database,
    # and both may regenerate the build: the forms build one at a time (the rest of the suite
    # runs beside them).
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK rezuv_build_folder)
    if(outcome STREQUAL "refused")
        set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "no matching (member )?function for call")
    elseif(NOT outcome STREQUAL "compiles")
        message(FATAL_ERROR "api_form: ${outcome} is neither compiles nor refused")
    endif()
endfunction()

api_form(compiles "construct: no parent" [=[marlu::RezuvEvar()]=])
api_form(compiles "construct: on the heap, no parent" [=[new marlu::RezuvEvar]=])
api_form(compiles "reload: two literals, default scale and mirror" [=[v.reload("star", "/dir")]=])
api_form(compiles "reload: a literal and a scale" [=[v.reload("star", "/dir", 2.0f)]=])
api_form(compiles "reload: a QString beside a literal" [=[v.reload(QString("star"), "/dir", 1.0f, false)]=])
api_form(compiles "reload: std::string and QString" [=[v.reload(s, q)]=])
api_form(compiles "reload: char pointers" [=[v.reload(n, n, 1.0f, true)]=])
api_form(compiles "reload: a char array and a const std::string" [=[v.reload(buffer, cs)]=])
api_form(compiles "reload: the exported std::string form" [=[v.reload(cs, cs, 1.0f, false)]=])
api_form(compiles "reload: a list of documents and a literal" [=[v.reload(list, "/dir")]=])
api_form(compiles "reload: a list of documents and a QString" [=[v.reload(list, q, 0.5f)]=])
api_form(compiles "reload: a URL, texts of three kinds" [=[v.reload("star", q, s, cb)]=])
api_form(compiles "reload: a URL, QStrings with scale and mirror" [=[v.reload(q, q, q, cb, 1.0f, false)]=])
api_form(compiles "reload: a URL, the exported std::string form" [=[v.reload(cs, cs, cs, cb, 1.0f, false)]=])
api_form(compiles "play: a literal alone" [=[v.play("star")]=])
api_form(compiles "play: a literal and loops" [=[v.play("star", 0)]=])
api_form(compiles "play: a literal and mirrored" [=[v.play("star", true)]=])
api_form(compiles "play: a char pointer" [=[v.play(n, 0, false)]=])
api_form(compiles "play: a char array" [=[v.play(buffer, 2, true)]=])
api_form(compiles "play: the exported std::string& form" [=[v.play(s, 1, false)]=])
api_form(compiles "play: a const std::string alone" [=[v.play(cs)]=])
api_form(compiles "play: a QString and loops" [=[v.play(q, 3)]=])
api_form(compiles "play: QStringLiteral and mirrored" [=[v.play(QStringLiteral("star"), false)]=])
api_form(compiles "play: a list alone" [=[v.play(list)]=])
api_form(compiles "play: a list and loops" [=[v.play(list, 2)]=])
api_form(compiles "play: a list over a range" [=[v.play(list, 1, 0, -1, false)]=])
api_form(compiles "play: a list from a start frame" [=[v.play(list, 1, 3, false)]=])
api_form(compiles "play: a braced list" [=[v.play({"star", "star_pulse"}, 1, false)]=])
api_form(compiles "play: a literal over its own length"
    [=[v.play("star", 1, marlu::RezuvEvar::PlayOption::OwnLength)]=])
api_form(compiles "play: a QString with two options"
    [=[v.play(q, 0, marlu::RezuvEvar::PlayOption::OwnLength | marlu::RezuvEvar::PlayOption::Mirrored)]=])
api_form(compiles "play: a list with no option" [=[v.play(list, 1, marlu::RezuvEvar::PlayOptions())]=])
api_form(compiles "segment: literals, one loop" [=[v.playSegment("star", "in", "out")]=])
api_form(compiles "segment: QStrings, endless" [=[v.playSegment(q, q, q, 0)]=])
api_form(compiles "query: the marks of an animation" [=[v.marks("star").size()]=])
api_form(compiles "query: the frames of the playback and of an animation" [=[v.frameCount() + v.frameCount("star")]=])
api_form(compiles "clock: the host's" [=[v.setTimeSource([] { return qint64(0); })]=])
api_form(compiles "direction: backward" [=[v.setDirection(marlu::RezuvEvar::Backward)]=])
api_form(refused "play: a number is no name" [=[v.play(0)]=])
api_form(refused "reload: a URL is no folder" [=[v.reload("star", QUrl("file:///dir"))]=])
api_form(refused "play: an option is no mirror flag" [=[v.play("star", marlu::RezuvEvar::PlayOption::Mirrored)]=])
