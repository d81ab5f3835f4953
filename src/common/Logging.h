// SPDX-License-Identifier: MIT
#pragma once

#include "common/PrivateExport.h"

#include <QLoggingCategory>

namespace marlu {

// One category per subsystem, so that a host can filter or route the library's lines with
// QT_LOGGING_RULES="marlu.rezuvevar.*=false" or a filter of its own; the texts stay as they are.
// The Qt Quick library logs on them too: private API (common/PrivateExport.h).
REZUVEVAR_PRIVATE_EXPORT_BEGIN
Q_DECLARE_LOGGING_CATEGORY(lcRezuvWidget)   // "marlu.rezuvevar.widget": the widget's operations
Q_DECLARE_LOGGING_CATEGORY(lcRezuvPlayer)   // "marlu.rezuvevar.player": the engine and its timeline
Q_DECLARE_LOGGING_CATEGORY(lcRezuvDocument) // "marlu.rezuvevar.document": the .flajson loader
Q_DECLARE_LOGGING_CATEGORY(lcRezuvRender)   // "marlu.rezuvevar.render": drawing and textures
Q_DECLARE_LOGGING_CATEGORY(lcRezuvPackage)  // "marlu.rezuvevar.package": download and install
REZUVEVAR_PRIVATE_EXPORT_END

} // namespace marlu
