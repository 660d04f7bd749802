#pragma once
// One client per user: the first copy listens on a per-user local socket; a second copy
// reaches it, asks it to come forward, and ends.
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    static QString serverName();
    // True when another copy answered (and was asked to raise its window).
    bool askFirstCopy();
    // Starts listening as the first copy.
    bool listen();

signals:
    void raiseRequested();

private:
    QLocalServer* m_server = nullptr;
};
