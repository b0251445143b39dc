// A failed Connecter reaches the eyes: the real window, driver and acquisition thread in this
// process, given each channel setting that CAN_Init refuses on this machine. Panel 0 is read as
// each of its pictures shows it, and the driver's standard error as it writes it.
#include "Form1.h"
#include "PaintedTexts.h"
#include "acquisition.h"

#include <QtTest>

#include <arpa/inet.h>
#include <linux/can.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int WaitMs = 20000;
// Twice the time that a loss is held, in hundredths of CurrentTime.
constexpr int64_t LongerThanALossIsHeld = 200;

// What this process writes on standard error while it lasts.
class StandardError {
public:
    StandardError()
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StandardError()
    {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    // The driver's lines since the last call.
    QStringList DriverLines()
    {
        std::fflush(stderr);
        QByteArray text;
        char buffer[4096];
        // Standard error shares the file's offset: read from where the last call stopped.
        for (ssize_t n; (n = pread(fileno(file_), buffer, sizeof buffer, read_)) > 0; read_ += n)
            text.append(buffer, qsizetype(n));
        return QString::fromLocal8Bit(text).split('\n').filter(QStringLiteral("libpcan_usb:"));
    }

private:
    std::FILE* file_ = std::tmpfile();
    int saved_ = -1;
    off_t read_ = 0;
};

bool KernelHasCanSockets()
{
    const int probe = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (probe < 0)
        return false;
    close(probe);
    return true;
}

// A port of this machine that completes no connection: its listening queue holds one already.
class SilentPort {
public:
    SilentPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listening_, reinterpret_cast<sockaddr*>(&address), length);
        listen(listening_, 0);
        getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        connect(waiting_, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~SilentPort()
    {
        close(waiting_);
        close(listening_);
    }
    uint16_t port = 0;

private:
    int listening_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int waiting_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
};

// The CurrentTime of each read of the frame passes.
std::vector<int64_t> ReadTimes;
CAN_ReadFn DriverRead = nullptr;

DriverStatus TimedRead(CanMsg* message)
{
    ReadTimes.push_back(CurrentTime);
    return DriverRead(message);
}

}  // namespace

class FailedConnectShownTest : public QObject {
    Q_OBJECT
private slots:
    void FailedConnectStaysOnScreenWhileNothingIsOpen();
};

void FailedConnectShownTest::FailedConnectStaysOnScreenWhileNothingIsOpen()
{
    const SilentPort silent;
    const struct {
        QString setting;
        QString panel;
        QString line;  // the start of the driver's one line, where the channel itself says it
    } cases[] = {
        {"bogus:x", "->NOVXD ", "libpcan_usb: unknown channel 'bogus:x'; known: socketcan, virtualcan, slcan, ydraw, actisense, ikonvert, n2kascii, mxpgn, pcdin, candump, socketcand"},
        {"socketcan", "->ILLHW ",
         "libpcan_usb: malformed channel 'socketcan' in VEILLE_BUS_CHANNEL: not <plugin>:<interface>; "
         "known: socketcan, virtualcan, slcan, ydraw, actisense, ikonvert, n2kascii, mxpgn, pcdin, candump, socketcand"},
        // No such interface; a kernel without CAN sockets says so first.
        {"socketcan:veillebus9", KernelHasCanSockets() ? "->ILLHW " : "->NOVXD ", {}},
        {"virtualcan:can7", "->ILLHW ", {}},
        {QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(silent.port), "->ILLNET ", {}},
    };

    StandardError standardError;
    TForm1 form(Form1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(DriverBinding.CAN_Read != nullptr);
    DriverRead = DriverBinding.CAN_Read;
    DriverBinding.CAN_Read = &TimedRead;
    QLabel* panel = form.ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel0"));
    PaintedTexts screen(panel);

    for (const auto& c : cases) {
        const QByteArray what = c.setting.toUtf8();
        qputenv("VEILLE_BUS_CHANNEL", what);
        standardError.DriverLines();
        const size_t paintedBefore = screen.painted.size();
        ReadTimes.clear();
        form.ui.BInitDNG->click();
        QCOMPARE(form.ui.BInitDNG->text(), QStringLiteral("D\u00e9connecter"));

        const auto shown = [&] {
            for (size_t i = paintedBefore; i < screen.painted.size(); ++i)
                if (screen.painted[i].text == c.panel)
                    return i;
            return screen.painted.size();
        };
        const auto paintedSince = [&] {
            QStringList texts;
            for (size_t i = paintedBefore; i < screen.painted.size(); ++i)
                texts << screen.painted[i].text;
            return qPrintable(c.setting + ": panel 0 showed " + texts.join(", "));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(shown() < screen.painted.size(), paintedSince(), WaitMs);
        // Passes go on reading ILLCLIENT for more than the time a loss is held.
        QTRY_VERIFY_WITH_TIMEOUT(!ReadTimes.empty() && ReadTimes.back() - ReadTimes.front() > LongerThanALossIsHeld, WaitMs);
        panel->grab();
        for (size_t i = shown(); i < screen.painted.size(); ++i)
            QVERIFY2(screen.painted[i].text == c.panel,
                     qPrintable(c.setting + ": panel 0 showed " + screen.painted[i].text));

        const QStringList lines = standardError.DriverLines();
        if (!c.line.isEmpty()) {
            QVERIFY2(lines.size() == 1, qPrintable(c.setting + ": " + lines.join(" | ")));
            QVERIFY2(lines[0].startsWith(c.line), qPrintable(lines[0]));
        }

        // Nothing was open to close: that too is shown.
        const size_t paintedBeforeClose = screen.painted.size();
        form.ui.BInitDNG->click();
        QCOMPARE(form.ui.BInitDNG->text(), QStringLiteral("Connecter"));
        QTRY_VERIFY_WITH_TIMEOUT(screen.painted.size() > paintedBeforeClose &&
                                     screen.painted.back().text == QStringLiteral("->ILLCLIENT "),
                                 WaitMs);
    }

    DriverBinding.CAN_Read = DriverRead;
    form.close();
}

QTEST_MAIN(FailedConnectShownTest)
#include "FailedConnectShownTest.moc"
