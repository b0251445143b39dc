#include "DriverLoading.h"

#include "FormControls.h"
#include "LibraryLoading.h"
#include "MessageBox.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr size_t PanelTextSize = 256;

template <typename EntryPoint>
bool Bind(HMODULE handle, const char* name, EntryPoint& slot)
{
    slot = reinterpret_cast<EntryPoint>(GetProcAddress(handle, name));
    return slot != nullptr;
}

}  // namespace

void LoadDriver()
{
    if (DriverBinding.Handle != nullptr)
        return;
    DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
    if (DriverBinding.Handle == nullptr) {
        MessageBoxA("impossible de charger la DLL", "erreur", MB_OK | MB_ICONERROR);
        return;
    }
    // The handle's value in lower-case hexadecimal, whatever its width.
    char text[PanelTextSize];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(DriverBinding.Handle));
    StatusLine->SetPanelText(1, text);
    if (BindDriver(DriverBinding.Handle)) {
        StatusLine->SetPanelText(2, "DLL OK");
        FormCaption->SetCaption("Analyse des trames envoy\xe9" "es par le pilote");
    }
}

bool BindDriver(void* handle)
{
    if (handle == nullptr)
        return false;
    return Bind(handle, "CAN_Init", DriverBinding.CAN_Init) &&
           Bind(handle, "CAN_Close", DriverBinding.CAN_Close) &&
           Bind(handle, "CAN_Status", DriverBinding.CAN_Status) &&
           Bind(handle, "CAN_Write", DriverBinding.CAN_Write) &&
           Bind(handle, "CAN_Read", DriverBinding.CAN_Read) &&
           Bind(handle, "CAN_VersionInfo", DriverBinding.CAN_VersionInfo);
}

void ReleaseDriver()
{
    if (DriverBinding.Handle == nullptr)
        return;
    FreeLibrary(DriverBinding.Handle);
    DriverBinding.Handle = nullptr;
    DriverBinding.CAN_Init = nullptr;
    DriverBinding.CAN_Close = nullptr;
    DriverBinding.CAN_Status = nullptr;
    DriverBinding.CAN_Write = nullptr;
    DriverBinding.CAN_Read = nullptr;
    DriverBinding.CAN_VersionInfo = nullptr;
}
