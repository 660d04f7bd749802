#pragma once
// "Edit Plan Symbols": the plan's background picture name and its symbols, changed in place
// on the plan. Controls carry their resource ids as object names ("c1407" is "Add").
#include <QDialog>
#include <QStringList>

#include <array>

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
    // keepUntouched: only the fields changed since the symbol was shown are read (Update).
    bool ReadSymbol(CPopIORec& s, bool keepUntouched = false);
    // A symbol's stored picture name: "<set>\<set>_<letter>_<size>".
    static QString pictureName(const QString& set, const QString& letter, const QString& size);
    void OnAdd();
    void OnUpdate();
    void OnDelete();
    void OnTypeChanged(int type);
    // The preview's file: "<set>/<set>_<letter>_<size>1.jpg", ".bmp", else "NoSymbol.jpg"; empty when none.
    QString previewFile() const;
    const QStringList& symbolNames() const { return m_names; }

private:
    // What the fields show, to tell what the operator changed since a symbol was shown.
    struct Fields {
        std::array<int, 6> combos{};
        std::array<QString, 12> texts;
        bool vertical = false;
    };
    enum : size_t { kComboArea, kComboType, kComboWatch, kComboSet, kComboLetter, kComboSize };
    enum : size_t { kTextA = 9, kTextB = 10, kTextLabel = 11 };
    Fields fields() const;
    // The row of the list naming the set of a stored picture name; -1 when none does.
    int setRow(const QString& pictureBase) const;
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
    Fields m_shown;
    QPushButton *m_add, *m_delete, *m_update;
};
