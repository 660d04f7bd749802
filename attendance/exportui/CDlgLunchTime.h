#pragma once
// The six meal windows of section Settings (the export's zones A to F), shown only: neither
// button writes anything.
#include <QDialog>

#include <array>

class QTimeEdit;

class CDlgLunchTime : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1724;

    explicit CDlgLunchTime(QWidget* parent = nullptr);

    // Minutes after midnight: the six starts, then the six stops.
    const std::array<int, 12>& minutes() const { return m_minutes; }
    QTimeEdit* picker(int row, bool stop) const { return m_pickers[size_t(stop ? 6 + row : row)]; }

private:
    std::array<int, 12> m_minutes{};
    std::array<QTimeEdit*, 12> m_pickers{};
};
