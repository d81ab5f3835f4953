#pragma once

#include <QLoggingCategory>

namespace marlu {

// Messages of the download and install flow whose text is not one of its fixed reports.
Q_DECLARE_LOGGING_CATEGORY(lcRezuvPackage)

} // namespace marlu
