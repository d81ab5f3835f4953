#pragma once

// Bounds of the texture loader, shared with the package checker, which must reject what the
// loader would skip. Header-only, so the checker needs no link to the library's internals.

#include <QtGlobal>

namespace marlu {

constexpr qint64 kMaxTextureBytes = qint64(256) << 20; // what Qt 6 allows an image by default

} // namespace marlu
