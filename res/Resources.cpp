/*
 * Answers text lookups from a loaded library first and from the built-in table second. The public
 * getters go through find, and one mutex guards the state they share with the load and unload
 * functions. That mutex is not recursive, so no function here may call another that locks while
 * holding it.
 */
#include "res/Resources.h"

#include "res/ResourceTable.h"

#include <dlfcn.h>

#include <mutex>

extern const char* const kBuiltinResourceText;  // generated from res/builtin/*.res

namespace res {

namespace {

// library and lookup are set and cleared together, since lookup points into the library's code.
struct State {
    std::mutex mutex;
    ResourceTable builtin;
    bool builtinParsed = false;
    void* library = nullptr;
    DorielLanguageLookupFn lookup = nullptr;
    QString path;
};

State& state()
{
    static State s;
    return s;
}

QString find(uint32_t kind, uint32_t id, uint32_t sub)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // fromUtf16 copies the text while the lock is held, so the result outlives a later unload.
    if (s.lookup)
        if (const char16_t* t = s.lookup(kind, id, sub))
            return QString::fromUtf16(t);
    // The built-in text is parsed once, on the first lookup the library does not answer.
    if (!s.builtinParsed) {
        s.builtin.parse(kBuiltinResourceText);
        s.builtinParsed = true;
    }
    if (const char16_t* t = s.builtin.find(kind, id, sub))
        return QString::fromUtf16(t);
    // The null string is what has() reads as absent.
    return {};
}

}  // namespace

QString str(uint32_t id) { return find(KindString, id, 0); }
QString dialogCaption(uint32_t templateId) { return find(KindDialog, templateId, 0); }
QString controlText(uint32_t templateId, uint32_t controlId) { return find(KindDialog, templateId, controlId); }
QString menuText(uint32_t menuId, uint32_t commandId) { return find(KindMenu, menuId, commandId); }
bool has(uint32_t kind, uint32_t id, uint32_t sub) { return !find(kind, id, sub).isNull(); }

bool templateHasControl(uint32_t templateId, uint32_t controlId)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        // A loaded library's answer is final here, with no fallback to the built-in table, unlike
        // has(). The inner block ends before has() is called because find takes the same mutex.
        if (s.lookup)
            return s.lookup(KindDialog, templateId, controlId) != nullptr;
    }
    return has(KindDialog, templateId, controlId);
}

bool loadLanguageLibrary(const QString& path, QString* error)
{
    void* h = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error)
            *error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    return useLanguageLibrary(h, path, error);
}

bool useLanguageLibrary(void* handle, const QString& path, QString* error)
{
    auto fn = reinterpret_cast<DorielLanguageLookupFn>(dlsym(handle, "DorielLanguageLookup"));
    // Checked before the current library is unloaded, so a failure leaves that one in use.
    if (!fn) {
        if (error)
            *error = QStringLiteral("%1 has no language resources").arg(path);
        dlclose(handle);
        return false;
    }
    // Must come before the lock below, as it takes the mutex itself.
    unloadLanguageLibrary();
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.library = handle;
    s.lookup = fn;
    s.path = path;
    return true;
}

void unloadLanguageLibrary()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Closing under the lock keeps find from being inside lookup while its code is unmapped.
    if (s.library)
        dlclose(s.library);
    s.library = nullptr;
    s.lookup = nullptr;
    s.path.clear();
}

bool languageLibraryLoaded()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lookup != nullptr;
}

QString languageLibraryPath()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.path;
}

}  // namespace res
