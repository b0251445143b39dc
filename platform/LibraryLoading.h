// Stand-ins for the Windows loader calls that the driver loading makes, over the Linux dynamic
// loader. A Windows library file name is mapped to the Linux one here and nowhere else, so the
// callers still name "PCAN_USB.DLL"; on Linux that is libpcan_usb.so.
#pragma once

#include <cstdint>
#include <string>

using HMODULE = void*;
using FARPROC = intptr_t (*)();
using BOOL = int;

// Loads the library by its file name alone, in the loader's usual search order (LD_LIBRARY_PATH,
// the executable's RUNPATH, the system directories: never the current directory). All of its
// references are resolved at once, as on Windows. Empty when it cannot be loaded.
HMODULE LoadLibraryA(const char* fileName);

// The entry point that `module` itself exports under `name`, else empty: like Windows, a name
// that only one of the library's own dependencies exports is not found.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Non-zero when the library was released.
BOOL FreeLibrary(HMODULE module);

// "PCAN_USB.DLL" -> "libpcan_usb.so": lower case, without the ".dll" extension, "lib" before,
// ".so" after.
std::string LinuxLibraryName(const char* windowsFileName);
