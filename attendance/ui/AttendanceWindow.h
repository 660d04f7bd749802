#pragma once
// What the attendance windows share: the application, the operator's right to write (level
// against column 2 of a required-level row), and the way out of a modeless window: Exit and
// Escape tell the main frame, which destroys it (a window opened without a frame deletes
// itself).
#include <QDialog>
#include <QPointer>

#include <cstdint>

class CClientApp;

class AttendanceWindow : public QDialog {
    Q_OBJECT
public:
    AttendanceWindow(CClientApp& app, uint32_t templateId, uint32_t command, QWidget* frame);

    void reject() override;

protected:
    bool canWrite(int requiredLevelRow) const;
    CClientApp& m_app;
    const uint32_t m_template;

private:
    // The command that opened the window: the frame knows it by that.
    uint32_t m_command;
    QPointer<QWidget> m_frame;
};

// The duty editors' duty combo: an editable drop-down whose typed text renames the current
// duty. The text typed is taken before the selection changes (an editable combo already shows
// the chosen entry when it reports the choice), and on dropping down while nothing is chosen.
#include <QComboBox>

#include <array>
#include <optional>

class DutyNameCombo : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kNames = 50;
    using Names = std::array<QString, kNames>;

    // names: the editor's own copy of the duty names, which renames change.
    DutyNameCombo(Names& names, QWidget* parent = nullptr);
    void showPopup() override
    {
        emit droppingDown();
        QComboBox::showPopup();
    }
    // Takes the stored names as the editor's copy and lists them, the first chosen.
    void load(const QStringList& stored);
    // Gives duty the name typed since the last take (cut to 31 characters), unless the combo
    // is read-only or nothing was typed.
    void takeTyped(int duty);

signals:
    void droppingDown();

private:
    Names& m_names;
    std::optional<QString> m_typed;
};
