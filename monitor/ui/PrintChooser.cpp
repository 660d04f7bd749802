/*
 * Hands out the print chooser in force, the installed one or else a built-in one showing Qt's
 * dialog, and reports a failed print; an installed chooser must stay alive until it is replaced.
 */
#include "monitor/ui/PrintChooser.h"

#include "platform/MessageService.h"

#include <QDir>
#include <QPrintDialog>
#include <QPrinter>

namespace {
// Returns the pointer by reference so that install() can assign through it.
PrintChooser*& installed()
{
    static PrintChooser* c = nullptr;
    return c;
}
}  // namespace

bool PrintChooser::choose(QWidget* parent, QPrinter& printer)
{
    QPrintDialog dlg(&printer, parent);
    return dlg.exec() == QDialog::Accepted;
}

bool PrintChooser::direct(QWidget*, QPrinter&) { return true; }

PrintChooser& PrintChooser::current()
{
    static PrintChooser real;
    return installed() ? *installed() : real;
}

void PrintChooser::install(PrintChooser* chooser) { installed() = chooser; }

void reportCannotPrint(const QPrinter& printer)
{
    // An output file takes precedence over the printer's name; when both are empty, the message
    // says no printer was found.
    const QString target = !printer.outputFileName().isEmpty() ? QDir::toNativeSeparators(printer.outputFileName())
                                                               : printer.printerName();
    platform::AfxMessageBox(
        target.isEmpty() ? QStringLiteral("No printer found!") : QStringLiteral("Cannot print to %1 !").arg(target),
        platform::MB_OK | platform::MB_ICONERROR);
}
