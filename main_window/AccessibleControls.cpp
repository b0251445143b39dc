#include "AccessibleControls.h"

#include "kvAffDigital.h"

#include <QAccessibleWidget>
#include <QTimer>

#include <cstring>

namespace {

constexpr int ScreenRefreshMs = 16;  // about 60 pictures a second, as the grid refreshes

// The readout reads as a label named by the number its cells show, as Qt names its own LCD
// number. The text is taken at the screen's pace, so a screen reader hears of a new heading at
// most once a picture however fast the frames come; none of this runs before assistive
// technology first asks for the readout.
class AccessibleReadout : public QAccessibleWidget {
public:
    explicit AccessibleReadout(TkvAffDigital* readout)
        : QAccessibleWidget(readout, QAccessible::StaticText)
    {
        readout->ShownText(shown_);
        QObject::connect(&screenPace_, &QTimer::timeout, readout, [this] { PublishChange(); });
        screenPace_.start(ScreenRefreshMs);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return QString::fromLatin1(shown_).trimmed();
        return QAccessibleWidget::text(kind);
    }

private:
    void PublishChange()
    {
        char now[TkvAffDigital::MaxCells + 1];
        static_cast<const TkvAffDigital*>(widget())->ShownText(now);
        if (std::strcmp(now, shown_) == 0)
            return;
        std::memcpy(shown_, now, sizeof now);
        QAccessibleEvent event(object(), QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }

    char shown_[TkvAffDigital::MaxCells + 1];
    QTimer screenPace_;
};

QAccessibleInterface* AccessibleControl(const QString& className, QObject* object)
{
    if (className == QLatin1String("TStatusBar"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    if (className == QLatin1String("TkvAffDigital"))
        return new AccessibleReadout(static_cast<TkvAffDigital*>(object));
    return nullptr;
}

}  // namespace

void InstallAccessibleControls()
{
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(AccessibleControl);
        return true;
    }();
}
