// A loss reaches the eyes: the real window, driver and acquisition thread in this process on a
// private virtual bus. The frame passes are held up while the simulator's burst overflows the
// driver's queue; panel 0 is then read as each of its pictures shows it.
#include "Form1.h"
#include "PaintedTexts.h"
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
    bool PanelPainted(int panel) const override { return shown_->PanelPainted(panel); }

    struct Written {
        QString text;
        int64_t time;
    };
    std::vector<Written> written;

private:
    PanelTexts* shown_;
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
    QTRY_VERIFY2_WITH_TIMEOUT(screen.First(ReportsLoss) != nullptr, "no picture of panel 0 showed the loss",
                              WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(screen.FirstAfter(ReportsLoss) != nullptr, WaitMs);

    // The pass after the loss came microseconds later; the loss still held the panel until
    // passes stamped more than a second later (a read still losing frames tells a loss again).
    const auto loss = std::find_if(panels.written.begin(), panels.written.end(),
                                   [](const TimedPanels::Written& w) { return ReportsLoss(w.text); });
    QVERIFY(loss != panels.written.end());
    const auto replaced = std::find_if(loss, panels.written.end(),
                                       [](const TimedPanels::Written& w) { return !ReportsLoss(w.text); });
    QVERIFY(replaced != panels.written.end());
    QVERIFY2(replaced->time - loss->time > 100,
             qPrintable(QStringLiteral("replaced after %1 hundredths").arg(replaced->time - loss->time)));
    qInfo("panel 0 showed \"%s\" for %lld ms on screen", qPrintable(screen.First(ReportsLoss)->text),
          screen.FirstAfter(ReportsLoss)->ms - screen.First(ReportsLoss)->ms);

    StatusLine = form.ui.StatusBar1;
    form.close();
}

QTEST_MAIN(LossShownTest)
#include "LossShownTest.moc"
