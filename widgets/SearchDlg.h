#pragma once
// The modeless wait dialog: a looping animation and one line of text. The caller makes it
// on the heap, calls Create(), sets m_message and UpdateData(false) as the work goes on, and
// closes it when done; the dialog deletes itself once closed.
#include <QDialog>
#include <QRect>
#include <QString>

class QLabel;
class QMovie;

class SearchDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 1403;
    static constexpr int kAnimationId = 1581;
    static constexpr int kMessageId = 1583;

    // dataFolder: the site's data folder, where its own animation may be (empty: none).
    explicit SearchDlg(QWidget* owner = nullptr, const QString& dataFolder = QString());
    ~SearchDlg() override;

    // Shows the dialog modeless, without a parent, centred and with its animation playing.
    bool Create();
    // Exchanges m_message with the text control (saveAndValidate reads the control).
    bool UpdateData(bool saveAndValidate = true);
    void DoDataExchange(bool saveAndValidate);
    // Closes the window; the object deletes itself afterwards.
    void DestroyWindow();

    QMovie* animation() const;  // null when no animation could be opened
    QLabel* animationControl() const;
    QRect animationArea() const;  // the animation control's client rectangle
    // The animation file: <data folder>/avi/Search.gif when the site has one, else ours.
    static QString animationFile(const QString& dataFolder);

    QString m_message = QStringLiteral("......");

private:
    void onInitDialog();
    QString m_dataFolder;
    QLabel* m_animationLabel = nullptr;
    QLabel* m_text = nullptr;
    QMovie* m_movie = nullptr;
    QRect m_animationArea;
};
