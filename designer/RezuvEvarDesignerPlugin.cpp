// SPDX-License-Identifier: MIT
#include "RezuvEvarDesignerPlugin.h"

#include <marlu/RezuvEvar.h>

#include <QIcon>

namespace marlu {

RezuvEvarDesignerPlugin::RezuvEvarDesignerPlugin(QObject* parent)
    : QObject(parent)
{
}

QString RezuvEvarDesignerPlugin::name() const
{
    return QStringLiteral("marlu::RezuvEvar");
}

QString RezuvEvarDesignerPlugin::group() const
{
    return QStringLiteral("Display Widgets");
}

QString RezuvEvarDesignerPlugin::toolTip() const
{
    return QStringLiteral("Frame-based 2-D animation player");
}

QString RezuvEvarDesignerPlugin::whatsThis() const
{
    return QStringLiteral("RezuvEvar plays the animations of a .flajson package; the form's code loads "
                          "the package with reload() and starts an animation with play().");
}

QString RezuvEvarDesignerPlugin::includeFile() const
{
    return QStringLiteral("marlu/RezuvEvar.h");
}

QIcon RezuvEvarDesignerPlugin::icon() const
{
    return {};
}

bool RezuvEvarDesignerPlugin::isContainer() const
{
    return false;
}

// A view with nothing loaded: on a form it is an empty area until the code loads a package.
QWidget* RezuvEvarDesignerPlugin::createWidget(QWidget* parent)
{
    return new RezuvEvar(parent);
}

bool RezuvEvarDesignerPlugin::isInitialized() const
{
    return initialized;
}

void RezuvEvarDesignerPlugin::initialize(QDesignerFormEditorInterface* /*core*/)
{
    initialized = true;
}

// The widget as a new form holds it: a 200 x 200 view named rezuvEvar.
QString RezuvEvarDesignerPlugin::domXml() const
{
    return QStringLiteral(R"(<ui language="c++" displayname="RezuvEvar">
 <widget class="marlu::RezuvEvar" name="rezuvEvar">
  <property name="geometry">
   <rect>
    <x>0</x>
    <y>0</y>
    <width>200</width>
    <height>200</height>
   </rect>
  </property>
 </widget>
</ui>
)");
}

} // namespace marlu
