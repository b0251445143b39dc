#include "StatusBar.h"

#include "Windows1252.h"

#include <QEvent>

#include <cstring>

namespace {

constexpr int PanelWidths[TStatusBar::PanelCount] = {250, 200, 200};

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent)
{
    int left = 0;
    for (int i = 0; i < PanelCount; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panels_[i]->setIndent(2);
        panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        // Opaque, so that a new text repaints the panel alone and not the window beneath.
        panels_[i]->setBackgroundRole(QPalette::Button);
        panels_[i]->setAutoFillBackground(true);
        panels_[i]->setGeometry(left, 0, PanelWidths[i], height());
        panels_[i]->installEventFilter(this);
        left += PanelWidths[i];
    }
}

// Most passes find the queue empty and write the same status again: that changes nothing.
void TStatusBar::SetPanelText(int panel, const char* text)
{
    char* stored = texts_[panel];
    if (std::strcmp(stored, text) == 0)
        return;
    int i = 0;
    for (; i + 1 < PanelTextSize && text[i] != '\0'; ++i)
        stored[i] = text[i];
    stored[i] = '\0';
    changed_[panel] = true;
}

QString TStatusBar::PanelText(int panel) const
{
    return QString::fromStdString(Utf8FromWindows1252(texts_[panel]));
}

bool TStatusBar::PanelPainted(int panel) const
{
    return !changed_[panel] && panelPainted_[panel];
}

bool TStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        for (int i = 0; i < PanelCount; ++i)
            panelPainted_[i] = panelPainted_[i] || watched == panels_[i];
    }
    return false;
}

void TStatusBar::resizeEvent(QResizeEvent*)
{
    for (QLabel* panel : panels_)
        panel->resize(panel->width(), height());
}

bool TStatusBar::ShowChangedTexts()
{
    bool any = false;
    for (int i = 0; i < PanelCount; ++i) {
        if (changed_[i]) {
            changed_[i] = false;
            // A label given its own text again paints nothing, and keeps what it had painted.
            const QString text = PanelText(i);
            if (panels_[i]->text() != text) {
                panels_[i]->setText(text);
                panelPainted_[i] = false;
            }
            any = true;
        }
    }
    return any;
}
