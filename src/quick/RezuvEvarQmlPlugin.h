// SPDX-License-Identifier: MIT
#pragma once

#include <QQmlExtensionPlugin>

namespace marlu {

// The plugin of the QML module Marlu.RezuvEvar on Qt 5: registers the item when the module is
// imported. Qt 6 builds the module's plugin from RezuvEvarItemForeign.h instead.
class RezuvEvarQmlPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};

} // namespace marlu
