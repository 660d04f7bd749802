#pragma once

#include <QString>

namespace widgets {

// A stored name shown where Qt takes "&" as a mnemonic (tab texts, buttons, check boxes, group
// boxes, menu items): doubled, so that "R&D" shows as stored and underlines nothing.
inline QString asStored(const QString& name)
{
    QString t = name;
    return t.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace widgets
