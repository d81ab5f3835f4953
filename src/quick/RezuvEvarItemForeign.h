// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/RezuvEvarItem.h>

#include <QtQml/qqml.h>

namespace marlu {

// Names the item RezuvEvar in QML from outside its public header, which then needs no QML
// macro. Read by moc and Qt's type registrar only, to write the module's plugin.qmltypes;
// nothing compiles it.
struct RezuvEvarItemForeign
{
    Q_GADGET
    QML_FOREIGN(marlu::RezuvEvarItem)
    QML_NAMED_ELEMENT(RezuvEvar)
};

} // namespace marlu
