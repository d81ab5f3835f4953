// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace marlu {

/*
    The reason of a failure, for the errorString() of the view or the request that failed.
    The loader, the download and the installation call reportError() beside their log line;
    the operation that wants the reason holds an ErrorCapture on its own thread while it runs
    the work. Reports go to the innermost capture of the calling thread only, so two views, or
    an install on a worker and a load on the GUI thread, never see each other's text. A report
    made while no capture is active on the thread is dropped (the log line stays).
*/
void reportError(const QString& text);

class ErrorCapture
{
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // The last text reported on this thread while this capture was the innermost; empty when none.
    QString text() const { return last; }

private:
    friend void reportError(const QString& text);
    ErrorCapture* outer;
    QString last;
};

} // namespace marlu
