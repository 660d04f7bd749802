/*
 * Shows the tray icon and the alert pop-ups, which work independently of each other. Pop-ups are
 * tracked through guarded pointers that turn null once a pop-up is deleted, and each new one is
 * placed with regard to those still visible.
 */
#include "core/ui/CXTTrayIconEx.h"

#include "core/PopupPlacement.h"
#include "core/ui/AlertPopup.h"

#include "platform/Log.h"
#include "platform/Sound.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>

CXTTrayIconEx::CXTTrayIconEx(QWidget* frame) : QObject(frame), m_frame(frame) {}

CXTTrayIconEx::~CXTTrayIconEx()
{
    // A pop-up already gone gives a null pointer, and deleting null does nothing.
    for (const QPointer<AlertPopup>& p : m_popups)
        delete p.data();
}

bool CXTTrayIconEx::create(QMenu* menu)
{
    // Returning here leaves m_tray null, which is what available() reports.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(QStringLiteral("DorielClient"));
    m_tray->setIcon(m_frame->windowIcon().isNull() ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)
                                                   : m_frame->windowIcon());
    // The tray icon does not take ownership of the menu, so the caller has to keep it alive.
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            emit runRequested();
    });
    m_tray->show();
    return true;
}

QList<AlertPopup*> CXTTrayIconEx::openPopups() const
{
    QList<AlertPopup*> r;
    for (const QPointer<AlertPopup>& p : m_popups)
        if (p && p->isVisible())
            r.append(p);
    return r;
}

QPoint CXTTrayIconEx::placePopup(QSize size) const
{
    QPoint start = m_remembered;
    // (-1, -1) marks that no position has been remembered.
    if (start == QPoint(-1, -1)) {
        const QScreen* s = QApplication::primaryScreen();
        const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
        // bottomRight() is the last point inside a QRect: for 1024 x 768 it is (1023, 767), and
        // the added point gives the outer corner (1024, 768).
        start = area.bottomRight() + QPoint(1, 1);
    }
    std::vector<OpenPopup> open;
    for (AlertPopup* p : openPopups())
        open.push_back({p->corner(), p->size()});
    return ::placePopup(start, size, open);
}

AlertPopup* CXTTrayIconEx::showAlertPopup(const QString& title, const QString& text, const QString& soundFile)
{
    // Closed pop-ups have deleted themselves; forget them.
    m_popups.removeIf([](const QPointer<AlertPopup>& p) { return p.isNull(); });
    // A missing file plays nothing; one of another kind in its place is refused and told.
    if (!soundFile.isEmpty())
        platform::SoundService::current().playFile(soundFile);
    auto* popup = new AlertPopup(this, title, text);
    // Placed before it is shown and listed, so the new pop-up does not count itself as an
    // obstacle.
    popup->setCorner(placePopup(popup->size()));
    popup->show();
    m_popups.append(popup);
    return popup;
}
