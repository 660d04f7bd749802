#pragma once
// "Available Door": the doors a user may pass by his own door set, each with the time zone
// that applies there. Modeless; whoever holds it (the user editor) tells it the user, has it
// store its ticks, and closes it; Exit and Escape post the frame's close message.
#include "core/contracts/UserDoorGroupSet.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class AccessStore;
class CClientApp;
class QLabel;
class QListWidget;
class QPushButton;

class CDlgUserDoorGroupSet : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1719;
    // owner: the window it opens beside (may be null); frame: the main frame told on close.
    CDlgUserDoorGroupSet(CClientApp& app, AccessStore& store, int user, QWidget* owner = nullptr,
                         QWidget* frame = nullptr);

    int user() const { return m_user; }
    QListWidget* list() const { return m_list; }
    const UserDoorGroupSet& clipboard() const { return m_clipboard; }

    void SetUser(int user);
    void FillDoorList();
    void StoreDoorChecks();
    void OnCopy();
    void OnPaste();
    void OnEraseAll();
    void OnModifyZone();
    void reject() override;

private:
    struct Entry {
        int area;
        int door;
        QString name;
    };
    void placeBesideOwner();
    QString areaName(int area) const;

    CClientApp& m_app;
    AccessStore& m_store;
    int m_user;
    QPointer<QWidget> m_owner;
    QPointer<QWidget> m_frame;
    std::vector<Entry> m_entries;
    UserDoorGroupSet m_clipboard;
    QLabel* m_userLabel;
    QListWidget* m_list;
    QPushButton* m_modifyZone;
};
