#pragma once
// One action of a hyperlink: open, print or explore a file, write an e-mail, or send a user
// message to a window. Runs through the desktop launcher; failures keep their error code
// (the classic shell codes) and can be shown in a box.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class COXHyperLinkAction {
public:
    enum Kind { None = 0, UserDefined = 1, Open = 2, Print = 3, Explore = 4, Email = 5 };
    // Error codes besides the shell's: unknown kind, user message not answered.
    static constexpr int kNoError = -1;
    static constexpr int kUnknownAction = -2;
    static constexpr int kUserMessageFailed = -3;
    static constexpr int kShowNormal = 1;

    COXHyperLinkAction();
    virtual ~COXHyperLinkAction() = default;
    COXHyperLinkAction(const COXHyperLinkAction&) = default;
    COXHyperLinkAction& operator=(const COXHyperLinkAction&) = default;

    void Reset();
    void Set(int kind, const QString& file = {}, const QString& parameters = {}, const QString& directory = {},
             int showCommand = kShowNormal, uint32_t userMessage = 0, QObject* target = nullptr);
    bool ExecuteIt(bool showError = true);
    virtual void ShowError();

    // The target that stands for "every top-level window": the message is posted to each.
    static QObject* broadcastTarget();
    // The display name of a kind ("Open", "E-mail", ...); empty beyond the table.
    static QString kindName(int kind);
    // The text ShowError shows for an error code.
    static QString errorText(int error, int kind);

    QWidget* owner() const { return m_owner; }
    void setOwner(QWidget* w) { m_owner = w; }
    int kind() const { return m_kind; }
    QString file() const { return m_file; }
    void setFile(const QString& f) { m_file = f; }
    QString parameters() const { return m_parameters; }
    QString directory() const { return m_directory; }
    int showCommand() const { return m_showCommand; }
    uint32_t userMessage() const { return m_userMessage; }
    QObject* target() const { return m_target; }
    int lastError() const { return m_lastError; }
    intptr_t lastInstance() const { return m_lastInstance; }

private:
    QPointer<QWidget> m_owner;
    int m_kind = Open;
    QString m_file, m_parameters, m_directory;
    int m_showCommand = kShowNormal;
    uint32_t m_userMessage = 0;
    QObject* m_target = nullptr;  // may be broadcastTarget(); checked against live objects before use
    QPointer<QObject> m_targetGuard;
    int m_lastError = kNoError;
    intptr_t m_lastInstance = 0;
};
