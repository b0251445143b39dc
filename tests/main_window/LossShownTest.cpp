// A loss reaches the eyes: the real window, driver and acquisition thread in this process on a
// private virtual bus. The frame passes are held up while the simulator's burst overflows the
// driver's queue; panel 0 is then read as each of its pictures shows it.
#include "Form1.h"
#include "acquisition.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int WaitMs = 20000;

bool ReportsLoss(const QString& text)
{
    return text.contains(QStringLiteral("QOVERRUN"));
}

// Panel 0's texts as the frame passes write them, with the pass's CurrentTime.
class TimedPanels : public PanelTexts {
public:
    explicit TimedPanels(PanelTexts* shown) : shown_(shown) {}
    void SetPanelText(int panel, const char* text) override
    {
        if (panel == 0)
            written.push_back({QString::fromLatin1(text), CurrentTime});
        shown_->SetPanelText(panel, text);
    }

    struct Written {
        QString text;
        int64_t time;
    };
    std::vector<Written> written;

private:
    PanelTexts* shown_;
};

// Panel 0's text at each of its pictures, with the milliseconds since the watch began.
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

    // The first picture that shows a loss, and the first after it that shows none.
    const Painted* FirstLoss() const
    {
        for (const Painted& p : painted)
            if (ReportsLoss(p.text))
                return &p;
        return nullptr;
    }
    const Painted* FirstAfterLoss() const
    {
        const Painted* loss = FirstLoss();
        for (const Painted* p = loss; p != nullptr && p != painted.data() + painted.size(); ++p)
            if (!ReportsLoss(p->text))
                return p;
        return nullptr;
    }

private:
    QLabel* panel_;
    QElapsedTimer clock_;
};

}  // namespace

class LossShownTest : public QObject {
    Q_OBJECT
private slots:
    void QueueOverrunStaysOnScreenForASecond();
};

void LossShownTest::QueueOverrunStaysOnScreenForASecond()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString channel = QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
    probe.close();
    qputenv("VEILLE_BUS_CHANNEL", channel.toUtf8());

    TForm1 form(Form1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(DriverBinding.CAN_Status != nullptr);
    TimedPanels panels(StatusLine);
    StatusLine = &panels;
    PaintedTexts screen(form.ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel0")));

    form.ui.BInitDNG->click();
    QTRY_VERIFY_WITH_TIMEOUT(!screen.painted.empty() && screen.painted.back().text == "->QRCVEMPTY ",
                             WaitMs);

    QProcess burst;
    burst.setProcessChannelMode(QProcess::ForwardedChannels);
    burst.start(SIMULATOR_EXE, {"--channel", channel, "--flood", "20000", "--count", "8000",
                                "--length", "8"});
    QVERIFY(burst.waitForStarted(WaitMs));
    // No pass runs while this thread waits, so the burst overflows the driver's queue.
    QElapsedTimer held;
    held.start();
    while (!(DriverBinding.CAN_Status() & QOVERRUN) && held.elapsed() < WaitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY2(DriverBinding.CAN_Status() & QOVERRUN, "the burst never overflowed the queue");

    QTRY_VERIFY_WITH_TIMEOUT(burst.state() == QProcess::NotRunning, WaitMs);
    QCOMPARE(burst.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(screen.FirstLoss() != nullptr, "no picture of panel 0 showed the loss",
                              WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(screen.FirstAfterLoss() != nullptr, WaitMs);

    // The pass after the loss came microseconds later; the loss still held the panel until
    // passes stamped more than a second later.
    const auto loss = std::find_if(panels.written.begin(), panels.written.end(),
                                   [](const TimedPanels::Written& w) { return ReportsLoss(w.text); });
    QVERIFY(loss != panels.written.end());
    QVERIFY(loss + 1 != panels.written.end());
    QVERIFY2((loss + 1)->time - loss->time > 100,
             qPrintable(QStringLiteral("replaced after %1 hundredths").arg((loss + 1)->time - loss->time)));
    qInfo("panel 0 showed \"%s\" for %lld ms on screen", qPrintable(screen.FirstLoss()->text),
          screen.FirstAfterLoss()->ms - screen.FirstLoss()->ms);

    StatusLine = form.ui.StatusBar1;
    form.close();
}

QTEST_MAIN(LossShownTest)
#include "LossShownTest.moc"
