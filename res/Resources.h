#pragma once
// User-visible texts by resource id. The loaded language library is asked first; the client's
// built-in resources (Traditional Chinese, from res/builtin/*.res) serve when no library is
// loaded or it lacks an id.
#include <QString>

#include <cstdint>

namespace res {

QString str(uint32_t id);  // string table
QString dialogCaption(uint32_t templateId);
QString controlText(uint32_t templateId, uint32_t controlId);
QString menuText(uint32_t menuId, uint32_t commandId);
bool has(uint32_t kind, uint32_t id, uint32_t sub);
// Whether the template in use (the language library's when one is loaded, else the built-in
// one) has the control: a control one language's template lacks is not made.
bool templateHasControl(uint32_t templateId, uint32_t controlId);

// The language library, exporting DorielLanguageLookup. The client opens it through
// platform::openCode and hands over what dlopen gave (handle, taken over: closed when it is no
// language library; path names it). By name (loadLanguageLibrary) only a library of the build
// tree is loaded, for tests. False (and the built-in resources kept) when it cannot be used.
bool useLanguageLibrary(void* handle, const QString& path, QString* error = nullptr);
bool loadLanguageLibrary(const QString& path, QString* error = nullptr);
void unloadLanguageLibrary();
bool languageLibraryLoaded();
QString languageLibraryPath();

}  // namespace res

// The one function a language library exports: the text of (kind, id, sub) or nullptr.
extern "C" {
typedef const char16_t* (*DorielLanguageLookupFn)(uint32_t kind, uint32_t id, uint32_t sub);
}
