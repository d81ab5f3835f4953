// SPDX-License-Identifier: MIT
#pragma once

// Included ahead of every source of the engine and of the Qt Quick library (the compiler's
// -include, see src/CMakeLists.txt): the classes of these installed headers are private API of
// librezuvevar, exported for the Qt Quick library only, and every file that uses them must see
// them with the same visibility, or the linker hides them again. The headers stay as a host
// reads them.
#include <marlu/FrameItem.h>
#include <marlu/RezuvEvarEventData.h>

#include <QObject>
#include <QString>
#include <QTransform>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The classes the headers name but keep behind their private pointers stay hidden: a class takes
// its visibility from its first declaration.
namespace marlu {
class FlashDataParserPrivate;
struct CyclePath;
class vFlashThread;
struct Anim;
class RezuvEvarDownloaderPrivate;
} // namespace marlu

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility push(default)
#endif
#include <marlu/FlashDataParser.h>
#include <marlu/RezuvEvarDownloader.h>
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility pop
#endif
