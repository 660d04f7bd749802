// Loads one of the libraries with dlopen, puts it to use, and ends the process with exit() without
// uninitialising it, so the library's unload function runs after the process's static objects
// are gone. Argument: the library's path and which one it is (net, mime, mail, window). Exit 0 when the
// library loaded and initialised; a sanitizer report at exit ends the process otherwise.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class F>
F symbol(void* lib, const char* name)
{
    void* p = ::dlsym(lib, name);
    if (!p) {
        std::fprintf(stderr, "no %s\n", name);
        std::exit(3);
    }
    return reinterpret_cast<F>(p);
}

intptr_t windowProc(uintptr_t, unsigned, uintptr_t, intptr_t) { return 0; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    const char* which = argv[2];
    if (std::strcmp(which, "net") == 0) {
        if (symbol<int (*)()>(lib, "InetInitializeA")() != 1)
            return 4;
        // A socket in the handle table, so the tear-down has something to release.
        if (symbol<int (*)(const char*, int)>(lib, "InetListenA")("127.0.0.1", 0) < 0)
            return 5;
    } else if (std::strcmp(which, "mime") == 0) {
        if (symbol<int (*)(uintptr_t)>(lib, "MimeInitializeA")(0) != 1)
            return 4;
        const int h = symbol<int (*)()>(lib, "MimeCreateMessage")();
        if (h < 0 || symbol<int (*)(int, const char*, const char*)>(lib, "MimeSetMessageHeaderA")(h, "Subject", "left") != 1)
            return 5;
    } else if (std::strcmp(which, "mail") == 0) {
        if (symbol<int (*)(uintptr_t)>(lib, "SmtpInitializeA")(0) != 1)
            return 4;
    } else if (std::strcmp(which, "window") == 0) {
        using Proc = intptr_t (*)(uintptr_t, unsigned, uintptr_t, intptr_t);
        if (!symbol<uintptr_t (*)(Proc, void*)>(lib, "TvCreateWindow")(&windowProc, nullptr))
            return 4;
    } else {
        return 2;
    }
    std::exit(0);
}
