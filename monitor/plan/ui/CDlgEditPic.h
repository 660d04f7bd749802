#pragma once
// "Edit Plan Symbols": the plan's background picture name and its symbols, changed in place
// on the plan. Controls carry their resource ids as object names ("c1407" is "Add").
#include <QDialog>
#include <QStringList>

#include <cstdint>

class CClientDoc;
class CPopIORec;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class CDlgEditPic : public QDialog {
    Q_OBJECT
public:
    CDlgEditPic(CClientDoc& doc, const QString& popGraFolder, QWidget* parent = nullptr);

    // Reads "DorielSymbols.txt" of the folder: up to 100 names of 2 to 47 characters from its
    // first 101 lines, else the 23 built-in names.
    static QStringList readSymbolNames(const QString& popGraFolder);
    static QStringList watchItems(int type);
    // A list line; a type past Elevator or a watch item past its type's list is set to 0.
    static QString listLine(CPopIORec& s);

    void ShowSymbol(const CPopIORec& s);
    // False (after the range message) when a field is out of range; the symbol is unchanged.
    bool ReadSymbol(CPopIORec& s);
    void OnAdd();
    void OnUpdate();
    void OnDelete();
    void OnTypeChanged(int type);
    // The preview's file: "<set>/<set>_<letter>_<size>1.jpg", ".bmp", else "NoSymbol.jpg"; empty when none.
    QString previewFile() const;
    const QStringList& symbolNames() const { return m_names; }

private:
    void refreshButtons();
    void refreshPreview();
    CClientDoc& m_doc;
    QString m_folder;
    QStringList m_names;
    int m_type = -1;
    QLabel* m_background;
    QComboBox *m_area, *m_typeCombo, *m_watch, *m_set, *m_letter, *m_size;
    QLineEdit *m_node, *m_point, *m_label, *m_x, *m_y, *m_lx, *m_ly, *m_a, *m_b, *m_r, *m_g, *m_bl;
    QRadioButton *m_horizontal, *m_vertical;
    QLabel* m_preview;
    QListWidget* m_list;
    QPushButton *m_add, *m_delete, *m_update;
};
