#pragma once
// "POP IO table": the rows of the pop-up table as stored when it opens, added, changed and
// removed in a copy; Exit puts the changes into the table stored then (nothing when none). Controls carry their
// resource ids as object names ("c1407" is "Add New Event").
#include "monitor/plan/PopupTable.h"

#include <QDialog>

#include <array>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class CDlgPopTbl : public QDialog {
    Q_OBJECT
public:
    CDlgPopTbl(plan::CPopGraRec& table, const QString& dataFolder, QWidget* parent = nullptr);

    // The event-class bits a type may hold.
    static uint32_t typeMask(int type);
    static bool boxEnabled(int bit, int type);

    void ShowRow(int index);
    // The row from the fields; false when a field is out of range or the layout name shorter
    // than 3 characters (each said in a box naming the field), or (adding) the table is full.
    bool ReadRow(plan::PopUpEntry& row, bool adding);
    void OnAdd();
    void OnUpdate();
    void OnRemove();
    void OnExit();
    void OnEventType(int type);
    int currentRow() const { return m_current; }
    const plan::CPopGraRec& table() const { return m_table; }  // the rows as edited here
    QCheckBox* box(int bit) const { return m_boxes[size_t(bit)]; }

private:
    void addLine(const plan::PopUpEntry& e, int at = -1);
    void refreshButtons();
    plan::CPopGraRec& m_store;  // the station's table, which the live pop-ups look in
    plan::CPopGraRec m_table;   // this window's copy
    std::vector<plan::PopUpEntry> m_read;
    QString m_dataFolder;
    int m_current = 0;
    int m_type = -1;
    QTreeWidget* m_list;
    QComboBox *m_area, *m_typeCombo;
    QLineEdit *m_node, *m_point, *m_layout;
    std::array<QCheckBox*, 32> m_boxes{};
    QPushButton *m_update, *m_remove;
};
