// The program in a Wayland session, as today's desktops run it (with-weston: Weston with
// Xwayland), Qt's Wayland platform installed: on Xwayland the guard still refuses a second
// start; on Wayland alone the program starts all the same and says that it cannot look.
#include "RunningProgram.h"

namespace {

constexpr const char* UnguardedNotice =
    "Veille_bus: sous Wayland, impossible de chercher une instance d\u00e9j\u00e0 en cours "
    "d'ex\u00e9cution\n";
// What libwayland writes, under WAYLAND_DEBUG, when a window takes the guard's caption.
const QRegularExpression WaylandRunningCaption(QStringLiteral(
    "xdg_toplevel@[0-9]+\\.set_title\\(\"Analyse des trames envoy\u00e9es par le pilote\"\\)"));

// As the desktop session starts programs: the platform left to the program.
QProcessEnvironment SessionEnvironment()
{
    QProcessEnvironment environment = ProgramEnvironment(FreeLoopbackChannel());
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

// Its standard error as it comes, kept whole.
class ErrorsOf {
public:
    explicit ErrorsOf(Program& program) : program_(program) {}
    const QByteArray& Read()
    {
        errors_ += program_.process.readAllStandardError();
        return errors_;
    }

private:
    Program& program_;
    QByteArray errors_;
};

bool ShowsWaylandWindowWithRunningCaption(const QByteArray& errors)
{
    return WaylandRunningCaption.match(QString::fromUtf8(errors)).hasMatch();
}

}  // namespace

class WaylandSessionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void SecondStartIsRefusedOnXwayland();
    void OnWaylandItStartsAndSaysOnceItCannotLook_data();
    void OnWaylandItStartsAndSaysOnceItCannotLook();
};

void WaylandSessionTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsSet("DISPLAY"),
             "run under with-weston");
}

void WaylandSessionTest::SecondStartIsRefusedOnXwayland()
{
    const QProcessEnvironment session = SessionEnvironment();
    Program first(session, QProcess::ForwardedOutputChannel);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);

    Program second(session, QProcess::ForwardedChannels);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RefusedCaption) != 0, WaitMs);
    // Xwayland takes its input from the compositor alone, so the box is closed as its close
    // button would: the box has one button, OK, and closing it answers OK.
    RequestClose(FindCaption(RefusedCaption));
    QVERIFY(second.EndsWithZero());
    QVERIFY(FindCaption(RunningCaption) != 0);

    RequestClose(FindCaption(RunningCaption));
    QVERIFY(first.EndsWithZero());
    // On X the guard looks, and the program has nothing to say about it.
    QVERIFY(!ErrorsOf(first).Read().contains(UnguardedNotice));
}

void WaylandSessionTest::OnWaylandItStartsAndSaysOnceItCannotLook_data()
{
    QTest::addColumn<bool>("xServerReachable");
    QTest::addColumn<QString>("platformChosen");
    QTest::newRow("no X server") << false << QString();
    QTest::newRow("Wayland chosen by the user, Xwayland beside")
        << true << QStringLiteral("wayland");
}

void WaylandSessionTest::OnWaylandItStartsAndSaysOnceItCannotLook()
{
    QFETCH(bool, xServerReachable);
    QFETCH(QString, platformChosen);
    QProcessEnvironment session = SessionEnvironment();
    if (!xServerReachable)
        session.remove("DISPLAY");
    if (!platformChosen.isEmpty())
        session.insert("QT_QPA_PLATFORM", platformChosen);
    session.insert("WAYLAND_DEBUG", "client");

    Program tool(session, QProcess::ForwardedOutputChannel);
    ErrorsOf errors(tool);
    QTRY_VERIFY_WITH_TIMEOUT(ShowsWaylandWindowWithRunningCaption(errors.Read()), WaitMs);
    QCOMPARE(errors.Read().count(UnguardedNotice), 1);
    QCOMPARE(tool.process.state(), QProcess::Running);
    if (xServerReachable)
        QCOMPARE(FindCaption(RunningCaption), 0ul);
}

QTEST_MAIN(WaylandSessionTest)
#include "WaylandSessionTest.moc"
