#pragma once
// The transfer worker's card jobs: the card text import and export run here on the worker's
// thread, with a session of their own in SQL mode, never through a window. An open user editor
// is asked (on its own thread) to store its pending names first, and reloads afterwards.
#include "core/TransWorker.h"

#include <QPointer>

#include <mutex>

class CClientApp;
class CCardEdit;

class CardTextJobs : public WorkerCardJobs {
public:
    explicit CardTextJobs(CClientApp& app) : m_app(app) {}
    bool importFile(const QString& path, const QByteArray& bytes) override;
    bool exportUsers(const QString& path) override;

    // The editor tells when it opens and closes, so that the worker can reach it.
    static void editorOpened(CCardEdit* editor);
    static void editorClosed(CCardEdit* editor);

private:
    // bytes: the file to import, as read; none: an export to path.
    bool run(const QString& path, const QByteArray* bytes);

    CClientApp& m_app;
};
