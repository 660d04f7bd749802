#pragma once
// Icons, cursors and animations by resource id, from the images compiled into the program
// (res/images). A missing id gives a null result, as a missing resource would.
#include <QCursor>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// The icon at size (0 = the system icon size, 32); null when the id has no icon.
QPixmap iconPixmap(uint32_t id, int size = 0);
bool hasIcon(uint32_t id);
constexpr int kSystemIconSize = 32;
constexpr int kSmallIconSize = 16;

// A cursor resource; nullopt when the id has none. Hot spots are part of the artwork.
std::optional<QCursor> loadCursor(uint32_t id);

// The Qt resource path of an animation (":/avi/<id>.gif" or by name, ":/avi/<name>.gif"),
// empty when there is none.
QString animationPath(uint32_t id);
QString animationPath(const QString& name);

}  // namespace platform
