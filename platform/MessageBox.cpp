#include "MessageBox.h"

#include "Windows1252.h"

#include <cstdio>

namespace {

MessageBoxHandler Handler = nullptr;

int WriteToStandardError(const char* text, const char* caption)
{
    std::fprintf(stderr, "%s: %s\n", Utf8FromWindows1252(caption).c_str(),
                 Utf8FromWindows1252(text).c_str());
    return IDOK;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    MessageBoxHandler previous = Handler;
    Handler = handler;
    return previous;
}

int MessageBoxA(const char* text, const char* caption, UINT type)
{
    if (Handler == nullptr)
        return WriteToStandardError(text, caption);
    return Handler(text, caption, type);
}
