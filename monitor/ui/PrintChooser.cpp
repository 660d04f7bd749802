#include "monitor/ui/PrintChooser.h"

#include <QPrintDialog>
#include <QPrinter>

namespace {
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
