// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/RezuvEvarItem.h>

#include <QtQml/qqml.h>

namespace marlu {

// Names the item RezuvEvar in QML from outside its public header, which then needs no QML
// macro. Qt's type registrar reads it to write the module's plugin.qmltypes; on Qt 6 it also
// writes the plugin's registration of the item from it, and the plugin compiles it.
struct RezuvEvarItemForeign
{
    Q_GADGET
    QML_FOREIGN(marlu::RezuvEvarItem)
    QML_NAMED_ELEMENT(RezuvEvar)
};

} // namespace marlu
