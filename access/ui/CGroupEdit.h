#pragma once
// The door-group editor: one group at a time as a check list of the named doors, with its
// link, level and name; all groups written to another ".grp" file, exported and imported as
// text.
#include "access/ui/AccessWindow.h"

#include <utility>
#include <vector>

class QComboBox;
class QListWidget;

class CGroupEdit : public AccessWindow {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1011;
    CGroupEdit(CClientApp& app, AccessStore& store, QWidget* frame = nullptr);
    ~CGroupEdit() override;

    int currentGroup() const { return m_group; }
    QListWidget* doorList() const { return m_list; }

    void OnSelectName(int index);
    void OnSave();
    void OnSaveAs();
    void OnTextOut();
    void OnImport();

private:
    void showGroup();
    void storeGroup();
    void renameFromText();
    void saveNames();
    bool saveGroup();

    int m_group = 1;
    AreaDoorGroupRecord m_record;
    AccessStore::ReadMark m_recordMark;  // of the shown group's record as this window read it
    DoorGroupNameTable m_names;
    AccessStore::ReadMark m_namesMark;  // of the names file as this window read it
    bool m_namesChanged = false;
    std::vector<std::pair<int, int>> m_doors;  // (area, door) of each list line
    QComboBox* m_name;
    QComboBox* m_link;
    QComboBox* m_level;
    QListWidget* m_list;
};
