#pragma once
// Shared set-up of the widget tests: the process's QApplication, and saving grabs.
#include "tests/common/GuiApp.h"
#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

namespace widgettest {

inline QApplication& app() { return testsupport::guiApp(); }

// A fixture member declared before any widget member, so the application exists first.
struct AppFirst {
    AppFirst() { app(); }
};

// Grabs the widget, keeps the picture as an artifact and returns it.
inline QImage grabAs(QWidget& w, const QString& name)
{
    const QImage img = w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    img.save(QString::fromStdString((testsupport::artifactsDir() / (name.toStdString() + ".png")).string()));
    return img;
}

}  // namespace widgettest
