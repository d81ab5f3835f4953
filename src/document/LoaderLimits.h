// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace marlu {

// The caps of the .flajson loader that no host setting changes; the loader and rezuv-lint both
// read them here, so that a package lints clean only if it loads. The limits a host may change
// are in RezuvEvarLimits.

// Every covered frame costs one record of about 130 bytes, and a downloaded document can ask
// for any number of frames with a few bytes of "duration": this keeps one load below about
// 140 MB, far above what authored packages use.
constexpr std::size_t kMaxFrameItemsPerLoad = std::size_t(1) << 20;

} // namespace marlu
