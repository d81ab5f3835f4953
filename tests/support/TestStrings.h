// SPDX-License-Identifier: MIT
#pragma once

// Qt strings into the standard ones the library's interface takes.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    out.reserve(std::size_t(list.size()));
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

} // namespace testsupport
