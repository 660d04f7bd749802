/*
 * Builds a report line in one pass over the format, copying literal characters and taking the next
 * cell for each string field.
 */
#include "attendance/ReportText.h"

namespace report {

QString formatFields(const char* format, const QStringList& cells)
{
    QString out;
    int field = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += QLatin1Char(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out += QLatin1Char('%');
            continue;
        }
        bool left = false, zero = false;
        for (; *p == '-' || *p == '0'; ++p)
            (*p == '-' ? left : zero) = true;
        int width = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            width = width * 10 + (*p - '0');
        // A format that ends inside a field also leaves here, before the loop could step past its
        // terminator; the text built so far is returned.
        if (*p != 's')
            break;  // only string fields are used
        const QString text = field < cells.size() ? cells[field] : QString();
        ++field;
        // Left alignment wins over a zero flag: "%-06s" pads with blanks.
        if (left)
            out += text.leftJustified(width, QLatin1Char(' '));
        else
            out += text.rightJustified(width, QLatin1Char(zero ? '0' : ' '));
    }
    return out;
}

}  // namespace report
