// SPDX-License-Identifier: MIT
#include "quick/RezuvEvarQmlPlugin.h"

#include <marlu/RezuvEvarItem.h>

namespace marlu {

// Import hands over to registerRezuvEvarQmlType(), which gets no uri from here.
void RezuvEvarQmlPlugin::registerTypes(const char* uri)
{
    // Builds without assertions go on to register whatever uri they get.
    Q_ASSERT(QLatin1String(uri) == QLatin1String("Marlu.RezuvEvar"));
    Q_UNUSED(uri)
    registerRezuvEvarQmlType();
}

} // namespace marlu
