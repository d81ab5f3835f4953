// SPDX-License-Identifier: MIT
#include "common/Logging.h"

namespace marlu {

// Defines the categories the header declares; no severity is passed, so debug messages and up are
// enabled unless rules filter them.
Q_LOGGING_CATEGORY(lcRezuvWidget, "marlu.rezuvevar.widget")
Q_LOGGING_CATEGORY(lcRezuvPlayer, "marlu.rezuvevar.player")
Q_LOGGING_CATEGORY(lcRezuvDocument, "marlu.rezuvevar.document")
Q_LOGGING_CATEGORY(lcRezuvRender, "marlu.rezuvevar.render")
Q_LOGGING_CATEGORY(lcRezuvPackage, "marlu.rezuvevar.package")

} // namespace marlu
