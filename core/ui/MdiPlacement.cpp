#include "core/ui/MdiPlacement.h"

#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

MdiPlacement::MdiPlacement(QWidget* content, Keys keys, int& shown)
    : QObject(content), m_content(content), m_keys(keys), m_shown(shown)
{
    QTimer::singleShot(0, this, [this] { activate(-1); });
}

QMdiSubWindow* MdiPlacement::window() const { return qobject_cast<QMdiSubWindow*>(m_content->parentWidget()); }

void MdiPlacement::activate(int show)
{
    if (show == -1)
        show = m_shown;
    QMdiSubWindow* sub = window();
    if (!sub)
        return;
    if (!m_content->windowTitle().isEmpty())
        sub->setWindowTitle(m_content->windowTitle());
    if (!m_watching) {
        sub->installEventFilter(this);
        m_watching = true;
    }
    apply(sub, show);
}

void MdiPlacement::apply(QMdiSubWindow* sub, int show)
{
    if (show == ShowMaximized) {
        sub->showMaximized();
        return;
    }
    const QRect normal(QPoint(m_keys.left.get(), m_keys.top.get()),
                       QPoint(m_keys.right.get() - 1, m_keys.bottom.get() - 1));
    sub->showNormal();
    sub->setGeometry(normal);
    const bool icon = m_keys.icon.get() != 0, max = m_keys.max.get() != 0;
    if (icon) {
        // Minimised from the maximised state restores to it; passing through that state only
        // to place the window does not make maximised the state the next windows open in.
        if (max) {
            m_applying = true;
            sub->showMaximized();
            m_applying = false;
        }
        sub->showMinimized();
    } else if (max) {
        sub->showMaximized();
    }
}

bool MdiPlacement::eventFilter(QObject* watched, QEvent* e)
{
    auto* sub = qobject_cast<QMdiSubWindow*>(watched);
    // A window that was shown in its normal size keeps its placement when it closes.
    if (sub && e->type() == QEvent::Close && m_shownNormal) {
        store(sub);
        m_shownNormal = false;
    }
    if (sub && e->type() == QEvent::WindowStateChange && sub->isMinimized()) {
        const auto old = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        if (!(old & Qt::WindowMinimized))
            m_restoresMaximized = (old & Qt::WindowMaximized) != 0;
    }
    if (sub && !m_applying && sub->isVisible() &&
        (e->type() == QEvent::WindowStateChange || e->type() == QEvent::Resize)) {
        if (sub->isMinimized()) {
        } else if (sub->isMaximized()) {
            m_shown = ShowMaximized;
        } else if (!m_normalPending) {
            // The area restores a maximised window by itself when another one takes its place
            // (a window opened, a tab switched to): only a window still the current one once
            // that is over was restored by the operator.
            m_normalPending = true;
            QTimer::singleShot(0, this, [this, w = QPointer<QMdiSubWindow>(sub)] {
                m_normalPending = false;
                if (!w || !w->isVisible() || w->isMinimized() || w->isMaximized())
                    return;
                if (w->mdiArea() && w->mdiArea()->currentSubWindow() != w)
                    return;
                m_shown = ShowNormal;
                m_shownNormal = true;
            });
        }
    }
    return QObject::eventFilter(watched, e);
}

void MdiPlacement::store(QMdiSubWindow* sub)
{
    // A window inside the area keeps no normal rectangle of its own while minimised or
    // maximised: the stored one then stays as it is.
    if (!sub->isMaximized() && !sub->isMinimized()) {
        const QRect r = sub->geometry();
        m_keys.left.set(r.left());
        m_keys.top.set(r.top());
        m_keys.right.set(r.right() + 1);
        m_keys.bottom.set(r.bottom() + 1);
    }
    // Minimised: the icon flag, and the maximised flag when it restores to maximised.
    m_keys.icon.set(sub->isMinimized() ? 1 : 0);
    m_keys.max.set(sub->isMaximized() || (sub->isMinimized() && m_restoresMaximized) ? 1 : 0);
}
