#pragma once
// The folder chooser: a folder tree (from a root, or the whole file system), a prompt above
// it, an optional status line, and OK enabled by SelChanged. Fill the members, call
// DoBrowse, read m_strPath.
#include <QDialog>
#include <QString>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;
class CDirDialog;

// The dialog DoBrowse shows (tests find it as the active modal widget).
class DirBrowserDialog : public QDialog {
    Q_OBJECT
public:
    DirBrowserDialog(CDirDialog& owner, QWidget* parent);
    bool selectPath(const QString& path);  // selects a folder in the tree
    QString selectedPath() const;
    QTreeView* tree() const { return m_tree; }
    QPushButton* okButton() const { return m_ok; }
    QLabel* statusLabel() const { return m_status; }

private:
    void selectionChanged();
    CDirDialog& m_owner;
    QFileSystemModel* m_model;
    QTreeView* m_tree;
    QLabel* m_status;
    QPushButton* m_ok;
};

class CDirDialog {
public:
    CDirDialog();
    virtual ~CDirDialog();

    // True with m_strPath set when the person confirms a folder; false on Cancel or when
    // the root does not exist.
    bool DoBrowse(QWidget* parent = nullptr);
    // Called for every new selection (empty path when the selection is no folder); its
    // answer enables OK. The status text shows when m_bStatus is set.
    virtual bool SelChanged(const QString& path, QString& statusText);

    QString m_strTitle;      // caption, when not empty
    QString m_strPath;       // the chosen folder
    QString m_strRootDir;    // top of the tree; empty for the whole file system
    QString m_strInitDir;    // selected when the chooser opens
    QString m_strPrompt;     // text above the tree; "Open" when empty
    int m_iImageIndex = 0;   // kept for callers; the tree draws its own icons
    bool m_bStatus = false;  // show the status line
};
