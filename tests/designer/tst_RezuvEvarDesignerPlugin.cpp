// SPDX-License-Identifier: MIT
// The Designer plugin loaded from its file, as Qt Designer loads it: the interface Designer
// reads, the widget it places on a form, the properties its property editor edits, and a form
// that sets them loaded with QUiLoader.

#include <QBuffer>
#include <QFileInfo>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QUiLoader>
#include <QXmlStreamReader>
#include <QtTest>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <memory>

namespace {

const QString kPlugin = QStringLiteral(REZUV_DESIGNER_PLUGIN);

// The widget interfaces of the plugin's instance: itself, or those of its collection.
QList<QDesignerCustomWidgetInterface*> widgetInterfaces(QObject* instance)
{
    if (auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance))
        return collection->customWidgets();
    if (auto* single = qobject_cast<QDesignerCustomWidgetInterface*>(instance))
        return {single};
    return {};
}

} // namespace

class tst_RezuvEvarDesignerPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void describesTheWidget();
    void createsTheWidget();
    void editableProperties_data();
    void editableProperties();
    void domXmlPlacesTheWidget();
    void formSetsProperties();

private:
    QPluginLoader loader;
    QDesignerCustomWidgetInterface* widget = nullptr;
};

void tst_RezuvEvarDesignerPlugin::initTestCase()
{
    QVERIFY2(QFileInfo(kPlugin).isFile(), qPrintable(kPlugin));
    loader.setFileName(kPlugin);
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    const QList<QDesignerCustomWidgetInterface*> widgets = widgetInterfaces(loader.instance());
    QCOMPARE(widgets.size(), 1);
    widget = widgets.first();
}

void tst_RezuvEvarDesignerPlugin::describesTheWidget()
{
    QCOMPARE(widget->name(), QStringLiteral("marlu::RezuvEvar"));
    QCOMPARE(widget->includeFile(), QStringLiteral("marlu/RezuvEvar.h"));
    QVERIFY(!widget->isContainer());
    QVERIFY(!widget->group().isEmpty());
    QVERIFY(!widget->toolTip().isEmpty());
    widget->initialize(nullptr);
    QVERIFY(widget->isInitialized());
}

void tst_RezuvEvarDesignerPlugin::createsTheWidget()
{
    QWidget form;
    QWidget* created = widget->createWidget(&form);
    QVERIFY(created);
    QCOMPARE(created->metaObject()->className(), "marlu::RezuvEvar");
    QCOMPARE(created->parentWidget(), &form);
    QCOMPARE(created->property("status").toInt(), 0); // Null: nothing loaded
}

// What the property editor shows: designable properties, editable where writable, and what a
// form sets is read back. paused set with nothing playing holds for the next play.
void tst_RezuvEvarDesignerPlugin::editableProperties_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("readBack");
    QTest::newRow("writable: speed") << QByteArray("speed") << true << QVariant(150) << QVariant(150);
    QTest::newRow("writable: paused, with nothing playing")
        << QByteArray("paused") << true << QVariant(true) << QVariant(true);
    QTest::newRow("read-only: state") << QByteArray("state") << false << QVariant() << QVariant();
    QTest::newRow("read-only: status") << QByteArray("status") << false << QVariant() << QVariant();
    QTest::newRow("read-only: errorString") << QByteArray("errorString") << false << QVariant() << QVariant();
}

void tst_RezuvEvarDesignerPlugin::editableProperties()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, writable);
    QFETCH(QVariant, value);
    QFETCH(QVariant, readBack);
    std::unique_ptr<QWidget> created(widget->createWidget(nullptr));
    const QMetaObject* meta = created->metaObject();
    const int index = meta->indexOfProperty(name.constData());
    QVERIFY2(index >= 0, name.constData());
    const QMetaProperty property = meta->property(index);
    QVERIFY(property.isDesignable());
    QCOMPARE(property.isWritable(), writable);
    if (writable) {
        QVERIFY(created->setProperty(name.constData(), value));
        QCOMPARE(created->property(name.constData()), readBack);
    }
}

// The snippet a new form gets: one widget of the class, named, with a size.
void tst_RezuvEvarDesignerPlugin::domXmlPlacesTheWidget()
{
    QXmlStreamReader xml(widget->domXml());
    int widgets = 0;
    QString width;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("widget")) {
            ++widgets;
            QCOMPARE(xml.attributes().value("class").toString(), QStringLiteral("marlu::RezuvEvar"));
            QCOMPARE(xml.attributes().value("name").toString(), QStringLiteral("rezuvEvar"));
        } else if (xml.name() == QLatin1String("width")) {
            width = xml.readElementText();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(widgets, 1);
    QCOMPARE(width, QStringLiteral("200"));
}

// A form saved by Designer with the widget's properties set, loaded at run time.
void tst_RezuvEvarDesignerPlugin::formSetsProperties()
{
    QByteArray ui = R"(<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <widget class="marlu::RezuvEvar" name="view">
   <property name="speed">
    <number>250</number>
   </property>
   <property name="paused">
    <bool>true</bool>
   </property>
  </widget>
 </widget>
 <customwidgets>
  <customwidget>
   <class>marlu::RezuvEvar</class>
   <extends>QWidget</extends>
   <header>marlu/RezuvEvar.h</header>
  </customwidget>
 </customwidgets>
</ui>
)";
    QBuffer buffer(&ui);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QUiLoader uiLoader;
    uiLoader.clearPluginPaths();
    uiLoader.addPluginPath(QFileInfo(kPlugin).absolutePath());
    std::unique_ptr<QWidget> form(uiLoader.load(&buffer));
    QVERIFY2(form, qPrintable(uiLoader.errorString()));
    auto* view = form->findChild<QWidget*>("view");
    QVERIFY(view);
    QCOMPARE(view->metaObject()->className(), "marlu::RezuvEvar");
    QCOMPARE(view->property("speed").toInt(), 250);
    QCOMPARE(view->property("paused").toBool(), true); // for the play the form's code starts
}

QTEST_MAIN(tst_RezuvEvarDesignerPlugin)
#include "tst_RezuvEvarDesignerPlugin.moc"
