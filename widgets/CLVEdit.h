#pragma once
// The edit box of CListEditCtrl while a cell is edited: pinned at the cell, as wide as its
// text plus one average character of its own font, and as high as that font.
#include <QLineEdit>

class CLVEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CLVEdit(QWidget* parent = nullptr);
    ~CLVEdit() override;

    // Pins the box's top-left corner (in the list's viewport coordinates).
    void SetPos(QPoint pos);
    QPoint pinnedPos() const { return m_pos; }
    // The geometry the box keeps: the pinned corner and the size its text needs.
    QRect pinnedGeometry() const;
    void applyPinnedGeometry();

private:
    QPoint m_pos;
};
