/*
 * Stamps each message with the local time and offers it to the sink, standard error and the file
 * named by DORIEL_LOG, ignoring write failures. The sink gets the bare category and text. The
 * mutex guards only the stored sink, not the writes.
 */
#include "platform/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex g_logMutex;
std::function<void(const QString&, const QString&)> g_sink;
}  // namespace

void logLine(const char* category, const QString& text)
{
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + ' ' +
                             QString::fromUtf8(category) + ": " + text + '\n')
                                .toUtf8();
    // Copied under the lock and called outside it, so a sink may call setLogSink() without
    // deadlock. A replaced sink can still be finishing one call.
    std::function<void(const QString&, const QString&)> sink;
    {
        std::lock_guard lock(g_logMutex);
        sink = g_sink;
    }
    if (sink)
        sink(QString::fromUtf8(category), text);
    if (!std::getenv("DORIEL_QUIET"))
        (void)!::write(2, line.constData(), size_t(line.size()));
    if (const char* f = std::getenv("DORIEL_LOG"); f && *f) {
        // One write with O_APPEND: lines from several threads never interleave.
        int fd = ::open(f, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, line.constData(), size_t(line.size()));
            ::close(fd);
        }
    }
}

void setLogSink(std::function<void(const QString& category, const QString& text)> sink)
{
    std::lock_guard lock(g_logMutex);
    g_sink = std::move(sink);
}

}  // namespace platform
