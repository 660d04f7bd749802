#pragma once
// The tray icon with its menu and the alert pop-ups above it. Without a system tray (the
// offscreen platform, a bare X server) there is no icon, but pop-ups still show.
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QWidget;
class AlertPopup;

class CXTTrayIconEx : public QObject {
    Q_OBJECT
public:
    explicit CXTTrayIconEx(QWidget* frame);
    ~CXTTrayIconEx() override;

    // Caption "DorielClient", the tray menu (About, Run, Exit) with Run as the default.
    bool create(QMenu* menu);
    bool available() const { return m_tray != nullptr; }

    AlertPopup* showAlertPopup(const QString& title, const QString& text, const QString& soundFile);
    QList<AlertPopup*> openPopups() const;
    QPoint rememberedPosition() const { return m_remembered; }
    void rememberPosition(QPoint p) { m_remembered = p; }
    // Where a new pop-up of the given size goes.
    QPoint placePopup(QSize size) const;

signals:
    void runRequested();

private:
    QWidget* m_frame;
    QSystemTrayIcon* m_tray = nullptr;
    QList<QPointer<AlertPopup>> m_popups;
    QPoint m_remembered{-1, -1};
};
