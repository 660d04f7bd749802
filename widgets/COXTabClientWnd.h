#pragma once
// Tabs over the document area of a main window: one tab per child window with the child's
// icon and title, the active child's tab selected, a click activating its child and a double
// click maximising or restoring it. The document area is a QMdiArea shown in tab mode; its
// attachment, offset and tab style can be saved to and restored from the settings store.
#include <QMainWindow>
#include <QMdiArea>
#include <QObject>
#include <QPointer>

#include <cstdint>

class QMdiSubWindow;
class QTabBar;
class QTimer;
class COXTabClientWnd;

class COXTabWorkspace : public QObject {
    Q_OBJECT
public:
    explicit COXTabWorkspace(COXTabClientWnd& owner);
    ~COXTabWorkspace() override;
    // Brings the tab titles up to date and selects the active child's tab.
    void UpdateContents(bool addNew = true);
    int FindTab(QMdiSubWindow* window) const;  // -1 when it has no tab
    QTabBar* tabBar() const;
    int offset() const { return m_offset; }
    void setOffset(int offset);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend class COXTabClientWnd;
    COXTabClientWnd& m_owner;
    QTimer* m_timer;
    int m_offset = 5;
    QPointer<QTabBar> m_filtered;
};

class COXTabClientWnd : public QObject {
    Q_OBJECT
public:
    // Tab styles (as stored): bottom, vertical (left, or right with bottom), buttons.
    static constexpr uint32_t TCS_BOTTOM = 0x2;
    static constexpr uint32_t TCS_RIGHT = 0x2;
    static constexpr uint32_t TCS_VERTICAL = 0x80;
    static constexpr uint32_t TCS_BUTTONS = 0x100;
    static constexpr uint32_t kDetachedStyle = 0x243;

    COXTabClientWnd();
    ~COXTabClientWnd() override;

    // The frame's central widget must be its document area (a QMdiArea).
    bool Attach(QMainWindow* frame, uint32_t tabStyle = 0);
    bool Detach();
    bool IsAttached() const { return m_frame != nullptr; }

    bool SaveState(const QString& section) const;
    bool LoadState(const QString& section);

    COXTabWorkspace* workspace() const { return m_workspace; }
    QMdiArea* mdiArea() const { return m_mdi; }
    uint32_t tabStyle() const { return m_style; }

private:
    QPointer<QMainWindow> m_frame;
    QPointer<QMdiArea> m_mdi;
    COXTabWorkspace* m_workspace = nullptr;
    uint32_t m_style = 0;
};
