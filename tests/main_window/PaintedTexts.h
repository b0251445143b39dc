// Panel 0 as the screen shows it: its text at each of its pictures, with the milliseconds since
// the watch began.
#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>

#include <functional>
#include <vector>

class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QLabel* panel) : panel_(panel)
    {
        clock_.start();
        panel->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted.push_back({panel_->text(), clock_.elapsed()});
        return false;
    }

    struct Painted {
        QString text;
        qint64 ms;
    };
    std::vector<Painted> painted;

    using Shows = std::function<bool(const QString&)>;
    // The first picture whose text `shows`, and the first after it whose text does not.
    const Painted* First(const Shows& shows) const
    {
        for (const Painted& p : painted)
            if (shows(p.text))
                return &p;
        return nullptr;
    }
    const Painted* FirstAfter(const Shows& shows) const
    {
        const Painted* first = First(shows);
        for (const Painted* p = first; p != nullptr && p != painted.data() + painted.size(); ++p)
            if (!shows(p->text))
                return p;
        return nullptr;
    }
    qint64 Now() const { return clock_.elapsed(); }

private:
    QLabel* panel_;
    QElapsedTimer clock_;
};
