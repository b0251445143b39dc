// The application object: runs the window's message loop and shows, with the application's
// error display, any error that escapes the handling of one event; the loop then goes on.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override;

    // A stop-icon box titled with the application title; an empty message for an error that
    // carries none.
    static void ShowError(const char* message);
};
