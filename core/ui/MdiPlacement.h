#pragma once
// The show state and stored placement of a document window inside the main frame's MDI area,
// shared by the event and floor-plan frames: a window opens in the program-wide show state of
// its kind (maximised, or normal at the stored rectangle, minimised or maximised as the stored
// flags say); one shown in its normal size stores its rectangle and flags when it closes, and
// maximising or restoring a visible window sets the show state the next ones open in.
#include "core/SettingsKeys.h"

#include <QObject>

class QWidget;
class QMdiSubWindow;

class MdiPlacement : public QObject {
    Q_OBJECT
public:
    enum Show { ShowNormal = 1, ShowMaximized = 3 };
    struct Keys {
        const settings::IntKey& icon;
        const settings::IntKey& max;
        const settings::IntKey& left;
        const settings::IntKey& top;
        const settings::IntKey& right;
        const settings::IntKey& bottom;
    };

    // Watches the window that holds `content` (once the frame has put it in one), and applies
    // the show state there on the next turn of the event loop.
    MdiPlacement(QWidget* content, Keys keys, int& shown);

    // Applies a show state (-1: the current one of this kind of window).
    void activate(int show = -1);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QMdiSubWindow* window() const;
    void apply(QMdiSubWindow* sub, int show);
    void store(QMdiSubWindow* sub);

    QWidget* m_content;
    Keys m_keys;
    int& m_shown;
    bool m_shownNormal = false;
    bool m_watching = false;
    bool m_applying = false;
    bool m_normalPending = false;
    bool m_restoresMaximized = false;
    // minimised from the maximised state
};
