#include "core/SystemError.h"

#include "platform/MessageService.h"

#include <cstring>

QString systemErrorText(int error)
{
    if (error == 0)
        return {};
    char buf[256];
    // GNU strerror_r returns the text, which may not be in buf.
    const char* text = strerror_r(error, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

void ShowSystemError(int error, const QString& caption)
{
    platform::MessageBox(systemErrorText(error), caption, platform::MB_OK | platform::MB_ICONERROR);
}
