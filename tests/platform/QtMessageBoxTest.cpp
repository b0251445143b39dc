/*
 * Checks the Qt handler for MessageBoxA by showing real boxes. The fixture installs the handler
 * for each test and restores the previous one afterwards. While a box is up, a 10 ms timer reads
 * its title, text, icon and buttons, then clicks Ok. The expectations compare what was read with
 * the Windows-style arguments and check the IDOK result.
 */
#include "QtMessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Shows the box from the handler as the program does, and reads it once it is up. However long
// the box takes, the closer gives up after a while and closes whatever is modal, so the test
// cannot hang.
std::optional<SeenBox> ShowAndRead(const char* text, const char* caption, UINT type, int* result)
{
    std::optional<SeenBox> seen;
    QTimer poll;
    int waited = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // MessageBoxA blocks in the box's modal loop, which still delivers this timer, so the box
        // is read while it is showing.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            seen = SeenBox{box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
            box->button(QMessageBox::Ok)->click();
        } else if (++waited > 500) {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    poll.start(10);
    *result = MessageBoxA(text, caption, type);
    return seen;
}

class QtMessageBoxTest : public testing::Test {
protected:
    void SetUp() override { previous = SetMessageBoxHandler(&QtMessageBox); }
    void TearDown() override { SetMessageBoxHandler(previous); }
    MessageBoxHandler previous = nullptr;
};

TEST_F(QtMessageBoxTest, ErrorBoxHasItsTextsTheErrorIconAndOnlyOk)
{
    int result = 0;
    const std::optional<SeenBox> box =
        ShowAndRead("impossible de charger la DLL", "erreur", MB_OK | MB_ICONERROR, &result);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, QStringLiteral("erreur"));
    EXPECT_EQ(box->text, QStringLiteral("impossible de charger la DLL"));
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_EQ(box->buttons, QMessageBox::Ok);
    EXPECT_EQ(result, IDOK);
}

TEST_F(QtMessageBoxTest, PlainBoxHasNoIconAndReadsItsAccents)
{
    int result = 0;
    const std::optional<SeenBox> box = ShowAndRead(
        "D\xe9j\xe0 en cours d'ex\xe9" "cution", "Ex\xe9" "cution refus\xe9" "e", MB_OK, &result);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, QString::fromUtf8("Exécution refusée"));
    EXPECT_EQ(box->text, QString::fromUtf8("Déjà en cours d'exécution"));
    // With no icon flag in the type, the box shows no icon.
    EXPECT_EQ(box->icon, QMessageBox::NoIcon);
    EXPECT_EQ(box->buttons, QMessageBox::Ok);
    EXPECT_EQ(result, IDOK);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
