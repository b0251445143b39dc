/*
 * Checks how Windows library names are mapped to Linux shared-object names, and the loading calls
 * built on that mapping. A library is loaded by its Windows name, and entry points are looked up
 * in that library alone. Null handles and unknown names give null or zero.
 */
#include "LibraryLoading.h"

#include <gtest/gtest.h>

namespace {

TEST(LibraryLoading, WindowsFileNamesMapToLinuxOnes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"PCAN_USB.DLL", "libpcan_usb.so"},
        {"pcan_usb.dll", "libpcan_usb.so"},
        {"Pcan_Usb.Dll", "libpcan_usb.so"},
        {"PCAN_USB", "libpcan_usb.so"},
        {"A.B.DLL", "liba.b.so"},
    };
    // Case is ignored and only a final .dll is dropped, so A.B.DLL keeps its inner dot and becomes
    // liba.b.so.
    for (const auto& [windows, linux] : cases)
        EXPECT_EQ(LinuxLibraryName(windows), linux) << windows;
}

// The driver beside this executable stands in for any library.
TEST(LibraryLoading, EntryPointsAreFoundInTheLibraryItselfOnly)
{
    HMODULE library = LoadLibraryA("PCAN_USB.DLL");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetProcAddress(library, "CAN_Init"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "CAN_Nothing"), nullptr);
    // A symbol that the process has from the C library or Qt is not returned through the library's
    // handle, so the lookup does not fall back to global symbols.
    EXPECT_EQ(GetProcAddress(library, "malloc"), nullptr) << "defined by the C library";
    EXPECT_EQ(GetProcAddress(library, "qVersion"), nullptr) << "defined by Qt";
    EXPECT_EQ(GetProcAddress(nullptr, "CAN_Init"), nullptr);
    EXPECT_NE(FreeLibrary(library), 0);
    EXPECT_EQ(FreeLibrary(nullptr), 0);
    EXPECT_EQ(LoadLibraryA("NO_SUCH_LIBRARY.DLL"), nullptr);
}

}  // namespace
