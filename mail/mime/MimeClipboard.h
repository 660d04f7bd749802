#pragma once
// The system clipboard as the message library sees it. The library itself has no window
// system; a program that has one installs a writer. Without one the clipboard is unavailable.
#include <string_view>

namespace mime::clipboard {

// Replaces the clipboard text; false when the clipboard cannot be opened.
using Writer = bool (*)(std::string_view text);

void setWriter(Writer writer);  // null: no clipboard
// Hands the text to the installed writer; false when there is none or it failed.
bool writeText(std::string_view text);

}  // namespace mime::clipboard
