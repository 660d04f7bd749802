#pragma once
// The two acknowledgement dialogs of a live event: a picture and one OK button that carries
// the dialog's image (the alarm's animation, the error's icon). OK and Escape both close them.
#include <QDialog>

class COXBitmapButton;
class QLabel;

class DlgConfirmAlarm : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1692;
    static constexpr uint32_t kPicture = 1679;
    static constexpr uint32_t kAnimation = 1373;
    explicit DlgConfirmAlarm(QWidget* parent = nullptr);
    COXBitmapButton* okButton() const { return m_ok; }

private:
    COXBitmapButton* m_ok;
};

class DlgConfirmError : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1693;
    static constexpr uint32_t kPicture = 1678;
    static constexpr uint32_t kIcon = 1032;
    explicit DlgConfirmError(QWidget* parent = nullptr);
    COXBitmapButton* okButton() const { return m_ok; }

private:
    COXBitmapButton* m_ok;
};
