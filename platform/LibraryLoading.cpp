#include "LibraryLoading.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>

std::string LinuxLibraryName(const char* windowsFileName)
{
    std::string name;
    for (const char* c = windowsFileName; *c != '\0'; ++c)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    const std::string extension = ".dll";
    if (name.size() > extension.size() && name.ends_with(extension))
        name.resize(name.size() - extension.size());
    return "lib" + name + ".so";
}

HMODULE LoadLibraryA(const char* fileName)
{
    return dlopen(LinuxLibraryName(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    if (module == nullptr)
        return nullptr;
    void* symbol = dlsym(module, name);
    if (symbol == nullptr)
        return nullptr;
    // dlsym also searches the library's dependencies; keep only what the library defines itself.
    link_map* library = nullptr;
    link_map* definer = nullptr;
    Dl_info info;
    if (dlinfo(module, RTLD_DI_LINKMAP, &library) != 0 ||
        dladdr1(symbol, &info, reinterpret_cast<void**>(&definer), RTLD_DL_LINKMAP) == 0 ||
        definer != library)
        return nullptr;
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    return module != nullptr && dlclose(module) == 0;
}
