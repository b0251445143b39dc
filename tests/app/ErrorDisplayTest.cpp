// An error raised while one event is handled is shown with the application's error display, and
// the loop goes on with the next event.
#include "Application.h"
#include "MessageBox.h"
#include "RecordedBoxes.h"

#include <QTimer>
#include <QtTest>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

}  // namespace

class ErrorDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void ErrorsOfOneEventAreShownAndTheLoopGoesOn()
    {
        SetMessageBoxHandler(RecordBox);
        bool laterEventHandled = false;
        QTimer::singleShot(0, [] { throw std::runtime_error("Ressource DIGITS introuvable"); });
        QTimer::singleShot(0, [] { throw 42; });
        QTimer::singleShot(0, [&] { laterEventHandled = true; });
        QTRY_VERIFY_WITH_TIMEOUT(laterEventHandled, 10000);

        QCOMPARE(ShownBoxes.size(), 2u);
        QCOMPARE(ShownBoxes[0].text, "Ressource DIGITS introuvable");
        QCOMPARE(ShownBoxes[1].text, "");
        for (const ShownBox& box : ShownBoxes) {
            QCOMPARE(box.caption, "Veille_bus");
            QCOMPARE(box.type, MB_OK | MB_ICONSTOP);
        }
    }
};

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    ErrorDisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ErrorDisplayTest.moc"
