#pragma once
// The insured-value grades editor that the System Parameters dialog opens from its button;
// the attendance subsystem provides it through app.services().
class QWidget;

class InsuranceRateEditor {
public:
    virtual ~InsuranceRateEditor() = default;
    // Runs the editor modally over parent; it saves the grades itself on OK.
    virtual void OnInsuranceRate(QWidget* parent) = 0;
};
