#pragma once
// Shared set-up of the widget tests: one QApplication for the process, and saving grabs.
#include "TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

namespace widgettest {

inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "widgets_test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        auto* created = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        return created;
    }();
    return *a;
}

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
