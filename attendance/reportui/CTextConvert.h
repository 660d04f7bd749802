#pragma once
// The date range of the day-file conversion: "Start" closes it only when the start date is
// not after the end date.
#include <QDialog>

class QDateEdit;

class CTextConvert : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1030;
    explicit CTextConvert(QWidget* parent = nullptr);
    void accept() override;  // OnOK

    int fromYear = 0, toYear = 0, fromMonth = 0, toMonth = 0, fromDay = 0, toDay = 0;

private:
    QDateEdit* m_start;
    QDateEdit* m_end;
};
