// The Designer plugin as Qt Designer sees it: loaded from the build, it offers TkvAffDigital in
// the group "KV" and makes working displays with their four properties editable.
#include <QMetaProperty>
#include <QPluginLoader>
#include <QWidget>
#include <QXmlStreamReader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <gtest/gtest.h>

namespace {

class DesignerPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
        widget = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
        ASSERT_NE(widget, nullptr) << "the plugin offers no custom widget";
    }

    QPluginLoader loader{QStringLiteral(DESIGNER_PLUGIN)};
    QDesignerCustomWidgetInterface* widget = nullptr;
};

TEST_F(DesignerPlugin, OffersTheDisplayInGroupKV)
{
    EXPECT_EQ(widget->name(), QStringLiteral("TkvAffDigital"));
    EXPECT_EQ(widget->group(), QStringLiteral("KV"));
    EXPECT_EQ(widget->includeFile(), QStringLiteral("kvAffDigital.h"));
    EXPECT_FALSE(widget->isContainer());

    // The widget Designer drops on a form is of the same class.
    QXmlStreamReader xml(widget->domXml());
    while (!xml.atEnd() && !(xml.isStartElement() && xml.name() == QStringLiteral("widget")))
        xml.readNext();
    EXPECT_EQ(xml.attributes().value(QStringLiteral("class")), QStringLiteral("TkvAffDigital"));
}

TEST_F(DesignerPlugin, CreatesAWorkingDisplayWithItsFourPropertiesEditable)
{
    QWidget form;
    QWidget* display = widget->createWidget(&form);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->parentWidget(), &form);
    EXPECT_STREQ(display->metaObject()->className(), "TkvAffDigital");

    const QMetaObject* meta = display->metaObject();
    for (const char* name : {"NbChiffres", "Valeur", "AffZeros", "Cadrage"}) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_TRUE(property.isDesignable() && property.isStored() && property.isWritable()) << name;
    }
    EXPECT_TRUE(meta->property(meta->indexOfProperty("Cadrage")).isEnumType());

    // Its strip came with it: a cell count edited in Designer sizes it to 60 x 99 cells.
    ASSERT_TRUE(display->setProperty("NbChiffres", 4));
    EXPECT_EQ(display->size(), QSize(240, 99));
}

}  // namespace
