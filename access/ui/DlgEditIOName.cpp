/*
 * Edits the names of a controller's I/O points, sixteen to a page. ShowNames fills the rows from
 * the store whenever area, controller number or page changes, and notes in m_loaded and m_isLoaded
 * what the store gave for each. OnSave compares the rows with those notes and writes only the ones
 * that differ or that the store did not deliver. Both work out a point's number as page * 16 +
 * row.
 */
#include "access/ui/DlgEditIOName.h"

#include "access/AccessStore.h"

#include "core/ui/DialogLayout.h"

#include "res/Resources.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

DlgEditIOName::DlgEditIOName(AccessStore& store, QWidget* parent) : QDialog(parent), m_store(store)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(QStringLiteral("IO Name Edit"));
    auto* g = new QGridLayout(this);
    m_area = new QComboBox(this);
    m_area->setObjectName(QStringLiteral("1398"));
    for (int a = 0; a < 16; ++a)
        m_area->addItem(QString::asprintf("Area%02d", a));
    m_node = dlg::edit(this, 2148, 3);
    m_node->setValidator(new QIntValidator(1, 254, m_node));
    m_node->setText(QStringLiteral("1"));
    m_page = new QComboBox(this);
    m_page->setObjectName(QStringLiteral("2228"));
    // The inputs take pages 0 to 31 and the outputs 32 to 63, so an output's point number starts
    // at 512.
    for (int p = 0; p < 32; ++p)
        m_page->addItem(QString::asprintf("DI %03d~%03d", p * 16, p * 16 + 15));
    for (int p = 0; p < 32; ++p)
        m_page->addItem(QString::asprintf("DO %03d~%03d", p * 16, p * 16 + 15));
    dlg::row(g, 0, kTemplate, 1398, m_area);
    dlg::row(g, 1, kTemplate, 2148, m_node);
    dlg::row(g, 2, kTemplate, 2228, m_page);
    for (int k = 0; k < 16; ++k) {
        m_labels[size_t(k)] = new QLabel(this);
        m_labels[size_t(k)]->setObjectName(QString::number(2229 + k));
        m_names[size_t(k)] = dlg::edit(this, 2245 + k, 30);
        m_names[size_t(k)]->setMinimumWidth(180);
        g->addWidget(m_labels[size_t(k)], 3 + k, 0);
        g->addWidget(m_names[size_t(k)], 3 + k, 1);
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1);
    QPushButton* exit = dlg::button(this, kTemplate, 2);
    save->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(exit);
    g->addLayout(buttons, 19, 0, 1, 2);
    connect(save, &QPushButton::clicked, this, &DlgEditIOName::OnSave);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_area, &QComboBox::activated, this, &DlgEditIOName::ShowNames);
    connect(m_page, &QComboBox::activated, this, &DlgEditIOName::ShowNames);
    // textEdited follows each keystroke, so typing 12 shows controller 1 and then 12.
    connect(m_node, &QLineEdit::textEdited, this, &DlgEditIOName::ShowNames);
    ShowNames();
}

// The validator lets unfinished input such as an empty field stand while typing, so the range is
// checked again here.
bool DlgEditIOName::nodeValue(int& node) const
{
    bool ok = false;
    node = m_node->text().toInt(&ok);
    return ok && node >= 1 && node <= 254;
}

void DlgEditIOName::ShowNames()
{
    int node = 0;
    if (!nodeValue(node))
        return;
    const int area = m_area->currentIndex(), page = m_page->currentIndex();
    for (int k = 0; k < 16; ++k) {
        const int point = page * 16 + k;
        // Page 33, row 2 is point 530 and shows as DO:018.
        m_labels[size_t(k)]->setText(point < 512 ? QString::asprintf("DI:%03d", point)
                                                 : QString::asprintf("DO:%03d", point - 512));
        QString name;
        // Kept apart from the name, because an empty name alone doesn't tell whether the store
        // delivered one.
        m_isLoaded[size_t(k)] = m_store.LoadIoName(area, node, point, name) == 1;
        m_loaded[size_t(k)] = name;
        m_names[size_t(k)]->setText(name);
    }
}

void DlgEditIOName::OnSave()
{
    int node = 0;
    if (!nodeValue(node))
        return;
    const int area = m_area->currentIndex(), page = m_page->currentIndex();
    for (int k = 0; k < 16; ++k) {
        const QString text = m_names[size_t(k)]->text().left(30);
        // A row the store did not deliver is written even if its text was left alone. A row whose
        // save fails keeps its old notes, so the next Save tries it again.
        if (m_isLoaded[size_t(k)] && text == m_loaded[size_t(k)])
            continue;
        // The row counts as stored only when the store took it.
        if (m_store.SaveIoName(area, node, page * 16 + k, text) == 1) {
            m_loaded[size_t(k)] = text;
            m_isLoaded[size_t(k)] = true;
        }
    }
}
