/*
 * Checks the Windows-1252 to UTF-8 conversion and where MessageBoxA sends a message. It goes to
 * the handler installed by SetMessageBoxHandler, which returns the previous handler. With no
 * handler, it goes to standard error as caption, colon and text in UTF-8, and IDOK is returned
 * either way.
 */
#include "MessageBox.h"
#include "Windows1252.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Windows1252, TextsBecomeUtf8)
{
    const std::pair<const char*, const char*> cases[] = {
        {"erreur", "erreur"},
        {"Analyse des trames envoy\xe9" "es par le pilote", "Analyse des trames envoyées par le pilote"},
        {"D\xe9j\xe0 en cours d'ex\xe9" "cution", "Déjà en cours d'exécution"},
        {"\x80 \x8a \x9f \xff", "€ Š Ÿ ÿ"},
        {"\x81\x8d", "\xc2\x81\xc2\x8d"},  // unassigned: kept as C1 controls
        {"", ""},
    };
    for (const auto& [windows, utf8] : cases)
        EXPECT_EQ(Utf8FromWindows1252(windows), utf8);
}

std::string LastText;
UINT LastType = 0;

int Record(const char* text, const char*, UINT type)
{
    LastText = text;
    LastType = type;
    return IDOK;
}

TEST(MessageBox, GoesToTheInstalledHandlerElseToStandardError)
{
    ASSERT_EQ(SetMessageBoxHandler(&Record), nullptr);
    EXPECT_EQ(MessageBoxA("impossible de charger la DLL", "erreur", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(LastText, "impossible de charger la DLL");
    // MB_OK is zero, so the recorded type equals MB_ICONERROR alone.
    EXPECT_EQ(LastType, MB_ICONERROR);
    // Removing the handler returns Record and leaves none installed, so the next box goes to
    // standard error.
    EXPECT_EQ(SetMessageBoxHandler(nullptr), &Record);

    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA("D\xe9j\xe0 en cours d'ex\xe9" "cution", "Ex\xe9" "cution refus\xe9" "e", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exécution refusée: Déjà en cours d'exécution\n");
}

}  // namespace
