#pragma once
// The print dialog answered from a queue: a PDF file on Letter paper without margins, or
// cancel (nullopt); counts how often it was asked. Installed while it lives.
#include "monitor/ui/PrintChooser.h"

#include <QMarginsF>
#include <QPageSize>
#include <QPrinter>
#include <QString>

#include <deque>
#include <optional>

struct ScriptedPrint : PrintChooser {
    std::deque<std::optional<QString>> answers;
    int asked = 0;
    int directs = 0;  // prints without a dialog, each on the next answer's file
    ScriptedPrint() { install(this); }
    ~ScriptedPrint() override { install(nullptr); }
    bool choose(QWidget* parent, QPrinter& p) override
    {
        ++asked;
        return next(parent, p);
    }
    bool direct(QWidget* parent, QPrinter& p) override
    {
        ++directs;
        return next(parent, p);
    }

private:
    bool next(QWidget*, QPrinter& p)
    {
        if (answers.empty() || !answers.front()) {
            if (!answers.empty())
                answers.pop_front();
            return false;
        }
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(*answers.front());
        answers.pop_front();
        p.setPageSize(QPageSize(QPageSize::Letter));
        p.setFullPage(true);
        p.setPageMargins(QMarginsF(0, 0, 0, 0));
        return true;
    }
};
