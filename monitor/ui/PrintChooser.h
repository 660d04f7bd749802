#pragma once
// The print dialog as a service: the real one shows Qt's print dialog; tests install one that
// answers from a queue (a PDF file to print to, or cancel) and counts what was asked.
class QPrinter;
class QWidget;

class PrintChooser {
public:
    virtual ~PrintChooser() = default;
    // Sets the printer up as the person chooses; false when cancelled.
    virtual bool choose(QWidget* parent, QPrinter& printer);
    // The printer of a print without a dialog: the default one (tests direct it to a file).
    virtual bool direct(QWidget* parent, QPrinter& printer);

    static PrintChooser& current();
    static void install(PrintChooser* chooser);  // not owned; nullptr restores the real one
};

// Tells the operator that nothing could be printed on the printer (no printer at all, or the
// file or printer it names). A print without a dialog has no other way to say it.
void reportCannotPrint(const QPrinter& printer);
