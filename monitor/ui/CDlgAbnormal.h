#pragma once
// "Abnormal Events Define": which events count as abnormal for the live list (invalid cards,
// expired cards, doors open too long, forced entrances, fingerprint failures, controllers off
// line), four watched spans of the day with their prompts, and the short-interval check with
// its monitored span. Times are kept as minutes after midnight.
#include <QDialog>

#include <array>

class QCheckBox;
class QLineEdit;
class QTimeEdit;

class CDlgAbnormal : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1725;
    explicit CDlgAbnormal(QWidget* parent = nullptr);

    void accept() override;

private:
    QCheckBox* addCheck(uint32_t id);
    QTimeEdit* addTime(uint32_t id, int minutes);

    std::array<QCheckBox*, 6> m_single{};
    std::array<QCheckBox*, 4> m_zone{};
    std::array<QTimeEdit*, 4> m_zoneStart{}, m_zoneEnd{};
    std::array<QLineEdit*, 4> m_prompt{};
    QCheckBox* m_interval = nullptr;
    QLineEdit* m_intervalMinutes = nullptr;
    QLineEdit* m_intervalPrompt = nullptr;
    QTimeEdit* m_interStart = nullptr;
    QTimeEdit* m_interEnd = nullptr;
};
