/*
 * Defines the logging category that the package code's qCDebug lines use.
 */
#include "package/PackageLogging.h"

namespace marlu {

Q_LOGGING_CATEGORY(lcRezuvPackage, "marlu.package")

} // namespace marlu
