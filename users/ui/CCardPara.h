#pragma once
// The card-field dialog (template 1025): the address range and the fields Card Copy and Card
// Search work on. "&YES" hands them to the editor; "E&XIT" leaves the editor's as they were.
#include "users/CardTools.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QLineEdit;

class CCardPara : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1025;

    CCardPara(int start, int end, QWidget* parent = nullptr);

    void accept() override;  // OnOK
    int start() const { return m_start; }
    int end() const { return m_end; }
    const cardtools::Fields& fields() const { return m_fields; }

private:
    QLineEdit *m_startEdit = nullptr, *m_endEdit = nullptr;
    std::array<QCheckBox*, 11> m_checks{};
    int m_start = 0, m_end = 0;
    cardtools::Fields m_fields;
};
