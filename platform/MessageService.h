#pragma once
// Message boxes as a service. The client asks through AfxMessageBox/MessageBox with the
// usual button and icon flags; the installed service shows a Qt box (GUI library), answers
// from a script (tests) or, with no display, logs the text and gives the safe answer.
#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

// Button sets and icons (the values stored settings and resources use).
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_TYPEMASK = 0xF;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONMASK = 0xF0;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class MessageService {
public:
    virtual ~MessageService() = default;
    virtual int show(const QString& text, const QString& caption, uint32_t type) = 0;

    // The installed service; by default a logging one (no display needed).
    static MessageService& current();
    // Installs a service (not owned); nullptr returns to the default.
    static void install(MessageService* service);
};

// The answer a box gives when nobody can be asked: Cancel or No where offered, else OK.
int safeAnswer(uint32_t type);

// Logs each box and gives the safe answer.
class LoggingMessageService : public MessageService {
public:
    int show(const QString& text, const QString& caption, uint32_t type) override;
};

// For tests: answers from a queue (the safe answer when it runs dry) and records every box.
class ScriptedMessageService : public MessageService {
public:
    struct Box {
        QString text;
        QString caption;
        uint32_t type;
        int answer;
    };
    ScriptedMessageService();            // installs itself
    ~ScriptedMessageService() override;  // restores the previous service
    void answer(int id)
    {
        std::lock_guard l(m_mutex);
        m_answers.push_back(id);
    }
    std::vector<Box> boxes() const
    {
        std::lock_guard l(m_mutex);
        return m_boxes;
    }
    QString lastText() const;
    void clear()
    {
        std::lock_guard l(m_mutex);
        m_boxes.clear();
        m_answers.clear();
    }
    int show(const QString& text, const QString& caption, uint32_t type) override;

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    std::vector<Box> m_boxes;
    MessageService* m_previous;
};

// The application's caption, used when a box gives none.
void setApplicationCaption(const QString& caption);
QString applicationCaption();

int AfxMessageBox(const QString& text, uint32_t type = MB_OK);
int MessageBox(const QString& text, const QString& caption, uint32_t type = MB_OK);

}  // namespace platform
