#include "QtMessageBox.h"

#include "Windows1252.h"

#include <QApplication>
#include <QMessageBox>

int QtMessageBox(const char* text, const char* caption, UINT type)
{
    const QMessageBox::Icon icon = (type & MB_ICONERROR) != 0 ? QMessageBox::Critical
                                                              : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromStdString(Utf8FromWindows1252(caption)),
                    QString::fromStdString(Utf8FromWindows1252(text)), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
    return IDOK;
}
