// SPDX-License-Identifier: MIT
#include "common/ErrorReport.h"

namespace marlu {

namespace {

// Links each thread's live captures into a stack through outer; a report overwrites the text of
// the top one.
thread_local ErrorCapture* innermost = nullptr;

} // namespace

ErrorCapture::ErrorCapture()
    : outer(innermost)
{
    innermost = this;
}

ErrorCapture::~ErrorCapture()
{
    // Captures must be destroyed in reverse order of construction, on their own thread, or
    // innermost would dangle.
    innermost = outer;
}

void reportError(const QString& text)
{
    if (innermost)
        innermost->last = text;
}

} // namespace marlu
