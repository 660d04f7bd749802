/*
 * Shows a modal folder tree and hands the choice back through the CDirDialog that opened it.
 * DoBrowse tidies the start folder, checks the root, builds a DirBrowserDialog around itself and
 * preselects that folder. The dialog reads its texts and root from the owner once, while it is
 * built. After that, a change of the tree's current item goes through selectionChanged to the
 * owner's virtual SelChanged, which decides whether OK is enabled and what the status line says.
 */
#include "widgets/CDirDialog.h"

#include "res/Resources.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
constexpr uint32_t kStrOpen = 0xDF00, kStrOk = 0xDF01, kStrCancel = 0xDF02, kStrCaption = 0xDF03;

// Gives Qt's slash form without trailing slashes, so "\data\in\" becomes "/data/in". The length
// test keeps a lone "/" from being cut to nothing.
QString cleanFolder(QString path)
{
    path = path.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
}  // namespace

DirBrowserDialog::DirBrowserDialog(CDirDialog& owner, QWidget* parent) : QDialog(parent), m_owner(owner)
{
    setWindowTitle(owner.m_strTitle.isEmpty() ? res::str(kStrCaption) : owner.m_strTitle);
    auto* prompt = new QLabel(owner.m_strPrompt.isEmpty() ? res::str(kStrOpen) : owner.m_strPrompt, this);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    const QString root = owner.m_strRootDir.isEmpty() ? QDir::rootPath() : cleanFolder(owner.m_strRootDir);
    m_model->setRootPath(root);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("tree"));
    m_tree->setModel(m_model);
    // An invalid root index makes the view show the model's top level, which is how the whole file
    // system appears when no root is given.
    m_tree->setRootIndex(owner.m_strRootDir.isEmpty() ? QModelIndex() : m_model->index(root));
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->header()->hide();
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setVisible(owner.m_bStatus);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(res::str(kStrOk), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("1"));
    QPushButton* cancel = buttons->addButton(res::str(kStrCancel), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* v = new QVBoxLayout(this);
    v->addWidget(prompt);
    v->addWidget(m_tree, 1);
    v->addWidget(m_status);
    v->addWidget(buttons);
    resize(360, 420);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { selectionChanged(); });
    // Nothing is selected yet, so this first call asks SelChanged about an empty path and sets the
    // state of OK before the dialog shows.
    selectionChanged();
}

bool DirBrowserDialog::selectPath(const QString& path)
{
    const QModelIndex idx = m_model->index(cleanFolder(path));
    if (!idx.isValid())
        return false;
    // This fires currentChanged, so SelChanged also hears of a folder selected by code.
    m_tree->setCurrentIndex(idx);
    m_tree->scrollTo(idx);
    m_tree->expand(idx.parent());
    return true;
}

QString DirBrowserDialog::selectedPath() const
{
    const QModelIndex idx = m_tree->currentIndex();
    if (!idx.isValid() || !m_model->isDir(idx))
        return {};
    return m_model->filePath(idx);
}

void DirBrowserDialog::selectionChanged()
{
    QString status;
    const bool ok = m_owner.SelChanged(selectedPath(), status);
    if (m_owner.m_bStatus)
        m_status->setText(status);
    m_ok->setEnabled(ok);
}

CDirDialog::CDirDialog() = default;
CDirDialog::~CDirDialog() = default;

bool CDirDialog::SelChanged(const QString&, QString& statusText)
{
    statusText.clear();
    return true;
}

bool CDirDialog::DoBrowse(QWidget* parent)
{
    m_strInitDir = cleanFolder(m_strInitDir);
    if (!m_strRootDir.isEmpty() && !QFileInfo(cleanFolder(m_strRootDir)).isDir())
        return false;  // a root that does not exist: nothing to browse
    DirBrowserDialog dlg(*this, parent);
    if (!m_strInitDir.isEmpty())
        dlg.selectPath(m_strInitDir);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    const QString path = dlg.selectedPath();
    // OK can be enabled with no folder selected, because the default SelChanged accepts an empty
    // path. That case ends like Cancel, with m_strPath unchanged.
    if (path.isEmpty())
        return false;
    m_strPath = path;
    return true;
}
