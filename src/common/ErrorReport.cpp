// SPDX-License-Identifier: MIT
#include "common/ErrorReport.h"

#include <QMutex>
#include <QMutexLocker>

namespace marlu {

namespace {

struct LastReport
{
    QMutex mutex;
    quint64 serial = 0; // counts every report; 0 means none yet
    QString text;
};

LastReport& lastReport()
{
    static LastReport report;
    return report;
}

} // namespace

void reportError(const QString& text)
{
    LastReport& report = lastReport();
    QMutexLocker lock(&report.mutex);
    ++report.serial;
    report.text = text;
}

quint64 errorReportMark()
{
    LastReport& report = lastReport();
    QMutexLocker lock(&report.mutex);
    return report.serial;
}

QString errorReportedSince(quint64 mark)
{
    LastReport& report = lastReport();
    QMutexLocker lock(&report.mutex);
    return report.serial > mark ? report.text : QString();
}

} // namespace marlu
