/*
 * Builds a Qt resource path from an id or name and loads or checks what lies there.
 */
#include "platform/gui/GuiResources.h"

#include <QFile>
#include <QImage>

namespace platform {

namespace {
QString iconFile(uint32_t id) { return QStringLiteral(":/icons/%1.png").arg(id); }
}  // namespace

bool hasIcon(uint32_t id) { return QFile::exists(iconFile(id)); }

QPixmap iconPixmap(uint32_t id, int size)
{
    QImage img(iconFile(id));
    if (img.isNull())
        return {};
    // Negative sizes count as "not given" too, the same as 0.
    if (size <= 0)
        size = kSystemIconSize;
    // The aspect ratio is not kept: a 48 by 32 picture asked for at 32 is squeezed in width only.
    if (img.width() != size || img.height() != size)
        img = img.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

std::optional<QCursor> loadCursor(uint32_t id)
{
    QPixmap pm(QStringLiteral(":/cursors/%1.png").arg(id));
    if (pm.isNull())
        return std::nullopt;
    // Our hand cursors point with the finger tip at (10, 1).
    return QCursor(pm, 10, 1);
}

// The id becomes decimal text, so 12 and the name "12" find the same file.
QString animationPath(uint32_t id) { return animationPath(QString::number(id)); }

QString animationPath(const QString& name)
{
    if (name.isEmpty())
        return {};
    const QString path = QStringLiteral(":/avi/%1.gif").arg(name);
    return QFile::exists(path) ? path : QString();
}

}  // namespace platform
