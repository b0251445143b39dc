// Puts TkvAffDigital on Qt Designer's widget box, group "KV", with its four properties editable.
// Design time only: the running program never loads this plugin.
#include "kvAffDigital.h"

#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class TkvAffDigitalPlugin : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    using QObject::QObject;

    QString name() const override { return QStringLiteral("TkvAffDigital"); }
    QString group() const override { return QStringLiteral("KV"); }
    QString toolTip() const override { return QStringLiteral("Afficheur numérique à sept segments"); }
    QString whatsThis() const override { return toolTip(); }
    QString includeFile() const override { return QStringLiteral("kvAffDigital.h"); }
    QIcon icon() const override { return {}; }
    bool isContainer() const override { return false; }
    bool isInitialized() const override { return initialized; }
    void initialize(QDesignerFormEditorInterface*) override { initialized = true; }

    QWidget* createWidget(QWidget* parent) override { return new TkvAffDigital(parent); }

    // Dropped on a form at the size of its five cells after construction.
    QString domXml() const override
    {
        return QStringLiteral(
            "<ui language=\"c++\">"
            " <widget class=\"TkvAffDigital\" name=\"kvAffDigital\">"
            "  <property name=\"geometry\"><rect><x>0</x><y>0</y><width>300</width><height>99</height></rect></property>"
            " </widget>"
            "</ui>");
    }

private:
    bool initialized = false;
};

#include "Register.moc"
