// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace marlu {

/*
    The reason of a failure, for a view's errorString(). The loader, the download and the
    installation call reportError() beside their log line; a view takes errorReportMark()
    before an operation and reads errorReportedSince() when it failed. Process-wide and
    locked: a download reports from its own thread, the views read on the GUI thread.
*/
void reportError(const QString& text);

// A mark to compare later reports against.
quint64 errorReportMark();

// The text of the last report made after `mark`; empty when there was none.
QString errorReportedSince(quint64 mark);

} // namespace marlu
