// A text file read line by line by the code-page text reader: the first byte picks the code page
// (or UTF-16 text) and the line reader (whole lines, or a small buffer), the rest is the file.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzScratch.h"
#include "core/CStdioFileEx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int codePages[] = {-1, 1252, 950, 936, 1251, 932, 949, 65001, 65000, 437, 850, 1200};
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const auto path = fuzzscratch::put("text.txt", data + 1, size - 1);
    const int codePage = codePages[pick % (sizeof codePages / sizeof codePages[0])];
    unsigned flags = CStdioFileEx::modeRead | CStdioFileEx::typeText;
    if (codePage == 1200)
        flags |= CStdioFileEx::modeUnicode;
    CStdioFileEx f;
    if (!f.Open(QString::fromStdString(path.string()), flags))
        return 0;
    if (codePage != 1200)
        f.SetCodePage(codePage);
    f.GetCharCount();
    if (pick & 0x80) {
        char16_t buffer[7];
        while (f.ReadString(buffer, sizeof buffer / sizeof buffer[0])) {
        }
    } else {
        QString line;
        while (f.ReadString(line)) {
        }
    }
    f.Close();
    return 0;
}
