#include "core/ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>
#include <cstdlib>

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}
SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName()
{
    // DORIEL_INSTANCE separates runs that share a user (tests, the demo).
    const char* tag = std::getenv("DORIEL_INSTANCE");
    return QStringLiteral("DorielClient-%1%2")
        .arg(::getuid())
        .arg(tag ? QStringLiteral("-") + QString::fromLocal8Bit(tag) : QString());
}

bool SingleInstance::askFirstCopy()
{
    QLocalSocket s;
    s.connectToServer(serverName());
    if (!s.waitForConnected(1000))
        return false;
    s.write("raise\n");
    s.waitForBytesWritten(1000);
    s.waitForReadyRead(1000);  // the first copy answers once it has come forward
    s.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName())) {
        // A socket file left by a copy that crashed: nobody answered it above, so reclaim it.
        QLocalServer::removeServer(serverName());
        if (!m_server->listen(serverName()))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* c = m_server->nextPendingConnection()) {
            connect(c, &QLocalSocket::readyRead, c, [this, c] {
                if (c->readAll().startsWith("raise")) {
                    emit raiseRequested();
                    c->write("ok\n");
                    c->flush();
                }
            });
            connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
        }
    });
    return true;
}
