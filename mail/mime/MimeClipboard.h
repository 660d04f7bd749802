#pragma once
// The system clipboard as the message library sees it. The library itself has no window
// system; a program that has one installs a writer and a reader. Without them the clipboard
// is unavailable.
#include <string>
#include <string_view>

namespace mime::clipboard {

// Replaces the clipboard text; false when the clipboard cannot be opened.
using Writer = bool (*)(std::string_view text);
// Fills text with the clipboard's text (empty when it holds none); false when the clipboard
// cannot be opened.
using Reader = bool (*)(std::string& text);

void setWriter(Writer writer);  // null: no clipboard
void setReader(Reader reader);  // null: no clipboard
// Hands the text to the installed writer; false when there is none or it failed.
bool writeText(std::string_view text);
// Asks the installed reader; false when there is none or it failed.
bool readText(std::string& text);

}  // namespace mime::clipboard
