#pragma once
// The printer the user editor's QR labels go to, offered as a service; without one the labels
// go to the system's default printer.
#include <memory>

class QPrinter;

class LabelPrinterSource {
public:
    virtual ~LabelPrinterSource() = default;
    // Null when there is no printer.
    virtual std::unique_ptr<QPrinter> labelPrinter() = 0;
};
