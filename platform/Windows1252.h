// The program's 8-bit texts are in Windows code page 1252; what shows them needs UTF-8.
#pragma once

#include <string>

std::string Utf8FromWindows1252(const char* text);
