/*
 * Carries out one stored hyperlink action and keeps its outcome. Set fills in the action and
 * ExecuteIt branches on its kind: a user message goes to Qt objects as an event, while open,
 * explore and e-mail go through shellRun, which answers with a code up to 32 for failure or a
 * higher value for success. The outcome lands in m_lastError, from which ShowError makes its text.
 */
#include "widgets/COXHyperLinkAction.h"

#include "platform/Launcher.h"
#include "platform/MessageService.h"
#include "widgets/HyperLinkActionEvent.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kNoAssociation = 31;
constexpr intptr_t kLaunched = 42;  // any value above 32 means "started"

// Only the address of this object counts: ExecuteIt compares it with the target and sends no event
// to it.
QObject& broadcastSentinel()
{
    static QObject sentinel;
    return sentinel;
}
}  // namespace

COXHyperLinkAction::COXHyperLinkAction() { Reset(); }

QObject* COXHyperLinkAction::broadcastTarget() { return &broadcastSentinel(); }

void COXHyperLinkAction::Reset()
{
    m_owner = nullptr;
    m_kind = Open;
    m_file.clear();
    m_parameters.clear();
    m_directory.clear();
    m_showCommand = kShowNormal;
    m_userMessage = 0;
    m_target = nullptr;
    m_targetGuard = nullptr;
    // Success is -1 and not 0, because 0 is itself one of the shell's error codes.
    m_lastError = kNoError;
    m_lastInstance = 0;
}

// The target is kept twice: the plain pointer to compare with the broadcast mark, the guard
// because it turns null once the target is deleted. The owner and the last outcome stay as they
// were.
void COXHyperLinkAction::Set(int kind, const QString& file, const QString& parameters, const QString& directory,
                             int showCommand, uint32_t userMessage, QObject* target)
{
    m_kind = kind;
    m_file = file;
    m_parameters = parameters;
    m_directory = directory;
    m_showCommand = showCommand;
    m_userMessage = userMessage;
    m_target = target;
    m_targetGuard = target;
}

QString COXHyperLinkAction::kindName(int kind)
{
    // The order must follow the Kind enum: 5 gives "E-mail", while -1 or 6 gives an empty string.
    static const char* const names[] = {"None", "User defined", "Open", "Print", "Explore", "E-mail"};
    return kind >= 0 && kind <= Email ? QString::fromLatin1(names[kind]) : QString();
}

QString COXHyperLinkAction::errorText(int error, int kind)
{
    switch (error) {
    // The only text that uses the kind; for a user message it reads "User defined action failed!".
    case kUserMessageFailed: return QStringLiteral("%1 action failed!").arg(kindName(kind));
    case kUnknownAction: return QStringLiteral("Failed to execute unknown action!");
    case 0: return QStringLiteral("The operating system is out\nof memory or resources.");
    case 2: return QStringLiteral("The specified file was not found.");
    case 3: return QStringLiteral("The specified path was not found.");
    case 5: return QStringLiteral("The operating system denied\naccess to the specified file.");
    case 8: return QStringLiteral("There was not enough memory to complete the operation.");
    case 11: return QStringLiteral("The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).");
    case 26: return QStringLiteral("A sharing violation occurred.");
    case 27: return QStringLiteral("The filename association is\nincomplete or invalid.");
    case 28: return QStringLiteral("The DDE transaction could not\nbe completed because the request timed out.");
    case 29: return QStringLiteral("The DDE transaction failed.");
    case 30:
        return QStringLiteral(
            "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.");
    case 31: return QStringLiteral("There is no application associated\nwith the given filename extension.");
    case 32: return QStringLiteral("The specified dynamic-link library was not found.");
    default: return QStringLiteral("Unknown error!");
    }
}

namespace {
// Hands a target to the launcher and answers in shell terms: above 32 started, else the error.
intptr_t shellRun(platform::Launcher::Action action, const QString& file, const QString& directory)
{
    QString target = file;
    const bool isUrl = QUrl(file).scheme().size() > 1;  // one letter would be a drive
    if (!isUrl && action != platform::Launcher::Action::Url) {
        target.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Folder docs\old and file a.txt become docs/old/a.txt; an absolute file ignores the
        // folder.
        if (!directory.isEmpty() && QFileInfo(target).isRelative())
            target = QDir(QString(directory).replace(QLatin1Char('\\'), QLatin1Char('/'))).filePath(target);
        const QFileInfo fi(target);
        // A missing /data/x.txt gives 2 when /data exists and 3 when it does not; Explore gets 3
        // either way.
        if (!fi.exists())
            return action == platform::Launcher::Action::Explore || !fi.dir().exists() ? kPathNotFound : kFileNotFound;
    }
    return platform::Launcher::current().launch(action, target) ? kLaunched : kNoAssociation;
}
}  // namespace

bool COXHyperLinkAction::ExecuteIt(bool showError)
{
    m_lastInstance = 0;
    int error = kNoError;
    switch (m_kind) {
    case None: break;
    case UserDefined: {
        // Must come before the guard test: the mark is a live object too, so the guard would
        // accept it and the event would go to the mark itself.
        if (m_target == broadcastTarget()) {
            // Each window needs an event of its own, because the queue deletes it after delivery.
            // No result is awaited, so a broadcast counts as done.
            for (QWidget* w : QApplication::topLevelWidgets())
                QCoreApplication::postEvent(w, new HyperLinkActionEvent(m_userMessage, *this));
        } else if (m_targetGuard) {
            // sendEvent returns after the handler has run, so the event can live on the stack and
            // its result can be read right away.
            HyperLinkActionEvent e(m_userMessage, *this);
            QCoreApplication::sendEvent(m_targetGuard, &e);
            if (e.result() == 0)
                error = kUserMessageFailed;
        } else {
            error = kUserMessageFailed;  // no window to send to
        }
        break;
    }
    case Open:
    case Print:
    case Explore:
    case Email: {
        intptr_t r = 0;
        if (m_kind == Print)
            r = kNoAssociation;  // nothing on the desktop prints an arbitrary file for us
        else if (m_kind == Email)
            r = shellRun(platform::Launcher::Action::Url, QStringLiteral("mailto:") + m_file, m_directory);
        else
            r = shellRun(m_kind == Open ? platform::Launcher::Action::Open : platform::Launcher::Action::Explore,
                         m_file, m_directory);
        // So 31 is stored as the error, while 42 becomes the last instance and the error stays
        // kNoError.
        if (r < 33)
            error = int(r);
        else
            m_lastInstance = r;
        break;
    }
    default: error = kUnknownAction; break;
    }
    // Stored before ShowError is called, which reads it from the member.
    m_lastError = error;
    if (error == kNoError)
        return true;
    if (showError)
        ShowError();
    return false;
}

void COXHyperLinkAction::ShowError()
{
    if (m_lastError == kNoError)
        return;
    QApplication::beep();
    platform::MessageService::current().show(errorText(m_lastError, m_kind), platform::applicationCaption(),
                                             platform::MB_OK | platform::MB_ICONERROR);
}
