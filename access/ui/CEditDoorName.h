#pragma once
// The door-name editor: every named door in a list; doors added, renamed and deleted, and
// the names written to a ".dor" file in the store's own form.
#include "access/ui/AccessWindow.h"

class QListWidget;
class QPushButton;
class CEditDoorNameToolbar;

class CEditDoorName : public AccessWindow {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1029;
    CEditDoorName(CClientApp& app, AccessStore& store, QWidget* frame = nullptr);

    QListWidget* list() const { return m_list; }
    void OnAddDoor();
    void OnDelete();
    void OnRename();
    void OnSaveAs();

private:
    QString entryText(int area, int door, const QString& name) const;
    bool entryAt(int row, int& area, int& door) const;
    QStringList areaEntries() const;

    QListWidget* m_list;
    QPushButton* m_delete;
    QPushButton* m_rename;
    int m_lastArea;
    int m_lastDoor = 1;
};
