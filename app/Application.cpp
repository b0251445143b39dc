#include "Application.h"

#include "MessageBox.h"

#include <exception>

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt must never see an exception travel through its event loop.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowError(error.what());
    } catch (...) {
        ShowError("");
    }
    return false;
}

void TApplication::ShowError(const char* message)
{
    MessageBoxA(message, "Veille_bus", MB_OK | MB_ICONSTOP);
}
