/*
 * Shows a plan's symbols as list lines and edits one at a time through a set of fields, writing
 * straight into the document's records. ShowSymbol fills the fields from a record and keeps a
 * snapshot of them in m_shown; ReadSymbol checks the fields and writes them back, for Add in full
 * and for Update only where they differ from that snapshot. Rows of m_list and of the document's
 * symbols run in parallel, and the handlers find a symbol by its row, so the two must change
 * together.
 */
#include "monitor/plan/ui/CDlgEditPic.h"

#include "monitor/plan/ui/CClientDoc.h"
#include "monitor/plan/ui/CPopIORec.h"

#include "core/DataFolder.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/StorePicture.h"
#include "widgets/CPreviewDIB.h"
#include "widgets/CPreviewFileDialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextStream>

using namespace plan;

namespace {

// Indexed by a record's kind, and the type combo's row is stored back as the kind, so the order
// here is part of the stored data. A new type also needs its items in watchItems and a higher
// limit in listLine and ShowSymbol.
const char* const kTypes[] = {"Digital IO", "Analog IO", "Reader", "Interphone", "Mailbox", "Elevator"};
// The row is stored as sizeIndex and the text goes into the picture name, so order and spelling
// both matter. ShowSymbol checks the index against a literal 5, which must follow the length of
// this table.
const char* const kSizes[] = {"XS", "S", "M", "L", "XL"};
// Used when DorielSymbols.txt cannot be opened. A name is both the folder and the start of the
// file name of its pictures, as in "Door\Door_B_M", so another spelling here would look for other
// files.
const char* const kBuiltIn[] = {"Alarm",  "Arming",   "Barrier",   "Button", "DI",     "Deny",   "DO",      "Door",
                                "Duress", "Elevator", "Emengency", "Fan",    "Fire",   "Lamp",   "Mailbox", "Motor",
                                "Symbol", "Panic",    "Pass",      "Reader", "Switch", "Window", "Zone"};

// Returns the control with its own type, so that creating, naming and assigning it stay one
// expression.
template <class W>
W* named(W* w, int id)
{
    w->setObjectName(QStringLiteral("c%1").arg(id));
    return w;
}

// 0 gives "A"; 23, the last row put in the letter combo, gives "X".
QString letter(int i) { return QString(QChar('A' + i)); }

}  // namespace

// A record stores the row of its item as watch, so items may be appended to a type but not
// reordered. A type not listed here has no items at all.
QStringList CDlgEditPic::watchItems(int type)
{
    switch (type) {
    case DigitalIo: return {QStringLiteral("DIO State")};
    case AnalogIo: return {QStringLiteral("AIO State")};
    case Reader: return {QStringLiteral("Door Status"), QStringLiteral("Arm/Alarm")};
    // Six fixed items, then two runs of eight, 22 in all: ZONE1 ALARM is row 6, ZONE3 ALARM row 8,
    // EXT_ZONE1 row 14 and EXT_ZONE8 row 21.
    case Interphone: {
        QStringList l = {"ALARM", "ARM/DISARM", "PANIC", "EMERGENCY", "FIRE", "TEMP ALARM"};
        for (int i = 1; i <= 8; ++i)
            l << QStringLiteral("ZONE%1 ALARM").arg(i);
        for (int i = 1; i <= 8; ++i)
            l << QStringLiteral("EXT_ZONE%1").arg(i);
        return l;
    }
    case Mailbox: return {QStringLiteral("Door Status"), QStringLiteral("Alarm")};
    case Elevator: return {QStringLiteral("Enable")};
    default: return {};
    }
}

// The built-in names replace only a file that does not open. A file that opens without one usable
// line gives an empty list; the set combo then has no current row (-1), which ReadSymbol stores as
// 0.
QStringList CDlgEditPic::readSymbolNames(const QString& folder)
{
    QFile f;
    if (!platform::storefile::openForReading(f, DataFolder::join(folder, QStringLiteral("DorielSymbols.txt")),
                                             QIODevice::Text)) {
        QStringList l;
        for (const char* n : kBuiltIn)
            l << QString::fromLatin1(n);
        return l;
    }
    QTextStream in(&f);
    QStringList names;
    // Lines shorter than two characters are skipped but still count towards the 101: with a name
    // on every second line, starting at the first, reading ends after 51 names.
    for (int line = 0; line < 101 && !in.atEnd(); ++line) {
        const QString t = in.readLine();
        if (t.size() >= 2 && names.size() < 100)
            names << t.left(47);  // a name slot holds 47 characters
    }
    return names;
}

QString CDlgEditPic::listLine(CPopIORec& s)
{
    SymbolRecord& r = s.rec;
    // The kind is put right first because the limit of watch depends on it: a Reader record with
    // watch 5 gets watch 0, as a reader has two items. It also keeps the index into kTypes within
    // the table.
    if (r.kind > Elevator)
        r.kind = DigitalIo;
    const QStringList watch = watchItems(r.kind);
    if (r.watch >= watch.size())
        r.watch = 0;
    const QString type = QStringLiteral("%1.%2").arg(QString::fromLatin1(kTypes[r.kind]), watch.value(r.watch));
    // Padded so that the columns line up in the list's monospace font: area 3, node 12, point 45
    // starts with "03:012:0000045:". The temporary byte arrays live until the end of this
    // statement, which is as long as the formatting needs them.
    return QString::asprintf("%02d:%03d:%07u:%-20s, %-26s X:%04d,Y:%04d(%s)", r.area, r.node, r.point,
                             QString::fromStdU16String(r.label).toLocal8Bit().constData(),
                             type.toLocal8Bit().constData(), r.x, r.y,
                             QString::fromStdU16String(r.pictureBase).toLocal8Bit().constData());
}

// The controls are built and filled first and their signals connected last, so the filling does
// not run the handlers on a half-built dialog. Edits go directly into the document, so leaving the
// dialog by Escape does not undo them.
CDlgEditPic::CDlgEditPic(CClientDoc& doc, const QString& popGraFolder, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_folder(popGraFolder)
{
    setWindowTitle(QStringLiteral("Edit Plan Symbols"));
    auto* grid = new QGridLayout(this);
    auto* form = new QFormLayout;
    m_background = named(new QLabel(doc.background), 1364);
    auto* browse = named(new QPushButton(QStringLiteral("Browser")), 1087);
    auto* bg = new QHBoxLayout;
    bg->addWidget(m_background, 1);
    bg->addWidget(browse);
    form->addRow(QStringLiteral("Picture"), bg);
    m_area = named(new QComboBox, 1398);
    for (int a = 0; a < 16; ++a)
        m_area->addItem(QString::asprintf("Area%02d", a));
    m_node = named(new QLineEdit(QStringLiteral("  1")), 2148);
    m_point = named(new QLineEdit(QStringLiteral("      0")), 2149);
    m_typeCombo = named(new QComboBox, 1397);
    for (const char* t : kTypes)
        m_typeCombo->addItem(QString::fromLatin1(t));
    m_watch = named(new QComboBox, 2155);
    m_set = named(new QComboBox, 2156);
    m_letter = named(new QComboBox, 2157);
    for (int i = 0; i < 24; ++i)
        m_letter->addItem(letter(i));
    m_size = named(new QComboBox, 2158);
    for (const char* s : kSizes)
        m_size->addItem(QString::fromLatin1(s));
    m_preview = named(new QLabel, 2222);
    m_preview->setFixedSize(64, 64);
    m_preview->setFrameShape(QFrame::Box);
    m_label = named(new QLineEdit, 1399);
    m_label->setMaxLength(40);
    m_x = named(new QLineEdit(QStringLiteral("10")), 1401);
    m_y = named(new QLineEdit(QStringLiteral("10")), 1404);
    m_lx = named(new QLineEdit(QStringLiteral("10")), 1412);
    m_ly = named(new QLineEdit(QStringLiteral("40")), 1415);
    m_a = named(new QLineEdit(QStringLiteral("0.000000")), 1425);
    m_b = named(new QLineEdit(QStringLiteral("0.000000")), 1426);
    m_horizontal = named(new QRadioButton(QStringLiteral("Horizontal")), 1427);
    m_vertical = named(new QRadioButton(QStringLiteral("Vertical")), 1428);
    m_r = named(new QLineEdit(QStringLiteral("0")), 1437);
    m_g = named(new QLineEdit(QStringLiteral("0")), 1439);
    m_bl = named(new QLineEdit(QStringLiteral("0")), 1442);
    auto* colour = named(new QPushButton(QStringLiteral("Text color")), 2224);
    form->addRow(QStringLiteral("Area"), m_area);
    form->addRow(QStringLiteral("Node"), m_node);
    form->addRow(QStringLiteral("IO Num"), m_point);
    form->addRow(QStringLiteral("IO Type"), m_typeCombo);
    form->addRow(QStringLiteral("Watch"), m_watch);
    auto* sym = new QHBoxLayout;
    sym->addWidget(m_set, 1);
    sym->addWidget(m_letter);
    sym->addWidget(m_size);
    sym->addWidget(m_preview);
    form->addRow(QStringLiteral("Symbols"), sym);
    form->addRow(QStringLiteral("Label"), m_label);
    auto* pos = new QHBoxLayout;
    for (QLineEdit* e : {m_x, m_y, m_lx, m_ly})
        pos->addWidget(e);
    form->addRow(QStringLiteral("Xpos, Ypos / label"), pos);
    auto* val = new QHBoxLayout;
    val->addWidget(m_a);
    val->addWidget(m_b);
    form->addRow(QStringLiteral("Val=A*(X)+B (AI/AO)"), val);
    auto* dir = new QHBoxLayout;
    dir->addWidget(m_horizontal);
    dir->addWidget(m_vertical);
    form->addRow(QString(), dir);
    auto* rgb = new QHBoxLayout;
    for (QLineEdit* e : {m_r, m_g, m_bl})
        rgb->addWidget(e);
    rgb->addWidget(colour);
    form->addRow(QStringLiteral("RGB"), rgb);
    grid->addLayout(form, 0, 0);
    m_list = named(new QListWidget, 2147);
    m_list->setFont(QFont(QStringLiteral("Monospace")));
    m_list->setMinimumWidth(560);
    grid->addWidget(m_list, 0, 1);
    auto* buttons = new QHBoxLayout;
    m_add = named(new QPushButton(QStringLiteral("Add")), 1407);
    m_delete = named(new QPushButton(QStringLiteral("Delete")), 1410);
    m_update = named(new QPushButton(QStringLiteral("Update")), 1408);
    auto* exit = named(new QPushButton(QStringLiteral("Exit")), 1);
    for (QPushButton* b : {m_add, m_delete, m_update, exit})
        buttons->addWidget(b);
    grid->addLayout(buttons, 1, 0, 1, 2);

    // Loaded before the first ShowSymbol, because setRow searches m_names and its result is used
    // as a row of m_set. The two must hold the same names in the same order.
    m_names = readSymbolNames(m_folder);
    m_set->addItems(m_names);
    for (auto& s : m_doc.symbols())
        m_list->addItem(listLine(*s));
    // m_type starts at -1, so this call gets past the same-type test and fills the watch list even
    // for a plan without symbols.
    OnTypeChanged(0);
    if (!m_doc.symbols().empty())
        ShowSymbol(*m_doc.symbols().front());
    refreshButtons();
    refreshPreview();

    connect(m_typeCombo, &QComboBox::currentIndexChanged, this, &CDlgEditPic::OnTypeChanged);
    for (QComboBox* c : {m_set, m_letter, m_size})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { refreshPreview(); });
    // The row is -1 when no line is current; the fields then keep what they show.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < int(m_doc.symbols().size()))
            ShowSymbol(*m_doc.symbols()[size_t(row)]);
        refreshButtons();
    });
    // A click makes the row current before it selects it: the buttons follow the selection.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CDlgEditPic::refreshButtons);
    connect(m_add, &QPushButton::clicked, this, &CDlgEditPic::OnAdd);
    connect(m_update, &QPushButton::clicked, this, &CDlgEditPic::OnUpdate);
    connect(m_delete, &QPushButton::clicked, this, &CDlgEditPic::OnDelete);
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    // Picking a colour only fills the three fields; a symbol takes it with Add or Update. An
    // invalid colour means that the chooser was cancelled.
    connect(colour, &QPushButton::clicked, this, [this] {
        const QColor c =
            QColorDialog::getColor(QColor(m_r->text().toInt(), m_g->text().toInt(), m_bl->text().toInt()), this);
        if (!c.isValid())
            return;
        m_r->setText(QString::number(c.red()));
        m_g->setText(QString::number(c.green()));
        m_bl->setText(QString::number(c.blue()));
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        CPreviewDIB preview;
        CPreviewFileDialog dlg(&preview, true, QStringLiteral("jpg"), QStringLiteral("*.bmp;*.jpg"),
                               QStringLiteral("Bitmap Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg||"), this);
        dlg.setDirectory(m_doc.dataFolder());
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return;
        m_doc.background = QFileInfo(dlg.selectedFiles().front()).fileName();
        m_background->setText(m_doc.background);
    });
}

// Runs from the combo's signal and from ShowSymbol, so it sets the combo itself, with signals
// blocked to avoid calling itself again. The watch row survives a change of type if the new list
// has it: from Interphone to Reader, row 1 stays and row 9 becomes 0.
void CDlgEditPic::OnTypeChanged(int type)
{
    if (type == m_type)
        return;
    const int keep = m_watch->currentIndex();
    m_type = type;
    QSignalBlocker b(m_typeCombo);
    m_typeCombo->setCurrentIndex(type);
    m_watch->clear();
    m_watch->addItems(watchItems(type));
    m_watch->setCurrentIndex(keep >= 0 && keep < m_watch->count() ? keep : 0);
}

// Stored values that a control cannot show appear as a default, such as row 0 for an area of 16 or
// more and 1 for a node of 0. The record itself is not touched.
void CDlgEditPic::ShowSymbol(const CPopIORec& s)
{
    const SymbolRecord& r = s.rec;
    m_area->setCurrentIndex(r.area < 16 ? r.area : 0);
    m_node->setText(QString::asprintf("%3d", r.node == 0 ? 1 : r.node));
    m_point->setText(QString::asprintf("%7u", r.point));
    // The type goes before the watch item: it fills the list that the next line checks the stored
    // row against.
    OnTypeChanged(r.kind <= Elevator ? r.kind : 0);
    m_watch->setCurrentIndex(r.watch < m_watch->count() ? r.watch : 0);
    {
        // Without the blockers each combo would refresh the preview while the others still belong
        // to the previous symbol. One refresh at the end replaces them.
        QSignalBlocker b1(m_set), b2(m_letter), b3(m_size);
        // The set the symbol's pictures come from: its row in this station's list may differ
        // from the row stored with it (another list, or a plan made elsewhere).
        const int byName = setRow(QString::fromStdU16String(r.pictureBase));
        m_set->setCurrentIndex(byName >= 0 ? byName : r.setIndex < m_set->count() ? r.setIndex : 0);
        m_letter->setCurrentIndex(r.letterIndex < 24 ? r.letterIndex : 0);
        m_size->setCurrentIndex(r.sizeIndex < 5 ? r.sizeIndex : 0);
    }
    m_label->setText(QString::fromStdU16String(r.label));
    m_x->setText(QString::number(r.x));
    m_y->setText(QString::number(r.y));
    m_lx->setText(QString::number(r.labelX));
    m_ly->setText(QString::number(r.labelY));
    m_r->setText(QString::number(r.red));
    m_g->setText(QString::number(r.green));
    m_bl->setText(QString::number(r.blue));
    m_a->setText(QString::asprintf("%8.6f", double(r.scale)));
    m_b->setText(QString::asprintf("%8.6f", double(r.offset)));
    (r.flags & 1 ? m_vertical : m_horizontal)->setChecked(true);
    // Taken from the controls, not from the record, and after the last of them is set, so rounding
    // and defaults do not count as changes. A scale of 0.1234567 shows as "0.123457", and a later
    // comparison has that same text on both sides.
    m_shown = fields();
    refreshPreview();
}

// Takes the part before the first slash as the set: "Door/Door_B_M" gives "Door", row 7 of the
// built-in names. The match is exact, including case. A name without a slash, or starting with
// one, gives -1, and ShowSymbol then falls back to the stored row.
int CDlgEditPic::setRow(const QString& pictureBase) const
{
    const QString base = DataFolder::normalizeStoredPath(pictureBase);
    const qsizetype slash = base.indexOf(QLatin1Char('/'));
    return slash > 0 ? int(m_names.indexOf(base.left(slash))) : -1;
}

// The positions are a contract with ReadSymbol: combos follow the kCombo constants, texts 0 to 8
// follow its table of ranges, and 9 to 11 are kTextA, kTextB and kTextLabel. A field inserted in
// the middle shifts all of these.
CDlgEditPic::Fields CDlgEditPic::fields() const
{
    Fields f;
    f.combos = {m_area->currentIndex(), m_typeCombo->currentIndex(), m_watch->currentIndex(),
                m_set->currentIndex(),  m_letter->currentIndex(),    m_size->currentIndex()};
    f.texts = {m_node->text(), m_point->text(), m_x->text(),  m_y->text(), m_lx->text(), m_ly->text(),
               m_r->text(),    m_g->text(),     m_bl->text(), m_a->text(), m_b->text(),  m_label->text()};
    f.vertical = m_vertical->isChecked();
    return f;
}

bool CDlgEditPic::ReadSymbol(CPopIORec& s, bool keepUntouched)
{
    // Update writes only what the operator changed since the symbol was shown: a field shown
    // differently from its stored value (a node of 0, a scale cut to six places, a set row of
    // another station's list) is not rewritten by a change to another field.
    const Fields now = fields();
    // With keepUntouched false, as for Add, each field counts as touched and the whole record is
    // filled.
    auto touchedText = [&](size_t i) { return !keepUntouched || now.texts[i] != m_shown.texts[i]; };
    auto touchedCombo = [&](size_t i) { return !keepUntouched || now.combos[i] != m_shown.combos[i]; };
    struct Range {
        QLineEdit* e;
        qint64 lo, hi;
        qint64 v = 0;
    };
    // In the same order as the first nine texts of Fields, since one index serves both; the take
    // calls below use these positions too.
    Range ranges[] = {{m_node, 1, 254}, {m_point, 0, 999999999}, {m_x, 0, 2800}, {m_y, 0, 2800}, {m_lx, 0, 2800},
                      {m_ly, 0, 2800},  {m_r, 0, 255},           {m_g, 0, 255},  {m_bl, 0, 255}};
    for (size_t i = 0; i < std::size(ranges); ++i) {
        Range& r = ranges[i];
        // An untouched field is not even parsed, so a stored value outside its range does not
        // block an Update of something else. Its v stays 0 and is not used, because take makes the
        // same test.
        if (!touchedText(i))
            continue;
        bool ok = false;
        r.v = r.e->text().trimmed().toLongLong(&ok);
        if (!ok || r.v < r.lo || r.v > r.hi) {
            platform::AfxMessageBox(QStringLiteral("Please enter an integer between %1 and %2.").arg(r.lo).arg(r.hi));
            r.e->setFocus();
            return false;
        }
    }
    bool okA = true, okB = true;
    float a = 0, b = 0;
    if (touchedText(kTextA))
        a = m_a->text().trimmed().toFloat(&okA);
    if (touchedText(kTextB))
        b = m_b->text().trimmed().toFloat(&okB);
    if (!okA || !okB) {
        platform::AfxMessageBox(QStringLiteral("Please enter a number."));
        return false;
    }
    // Nothing from here on can fail. All checks come before the first write, so a refused entry
    // cannot leave a record half changed; a new check belongs above this line.
    SymbolRecord& r = s.rec;
    // Converts to the field's own type, which is why the value must have passed its range first.
    auto take = [&](auto& field, size_t i, qint64 v) {
        if (touchedText(i))
            field = std::remove_reference_t<decltype(field)>(v);
    };
    if (touchedCombo(kComboArea))
        r.area = uint8_t(m_area->currentIndex());
    take(r.node, 0, ranges[0].v);
    take(r.point, 1, ranges[1].v);
    // The watch item indexes its type's list: a new type takes the watch item shown with it.
    if (touchedCombo(kComboType) || touchedCombo(kComboWatch)) {
        r.kind = uint8_t(m_typeCombo->currentIndex());
        r.watch = uint8_t(std::max(0, m_watch->currentIndex()));
    }
    if (touchedText(kTextLabel))
        r.label = m_label->text().toStdU16String();
    // Set, letter and size make the picture name together: one changed makes it anew.
    if (touchedCombo(kComboSet) || touchedCombo(kComboLetter) || touchedCombo(kComboSize)) {
        // An empty set list has current row -1, which would turn into 65535 in the unsigned field.
        r.setIndex = uint16_t(std::max(0, m_set->currentIndex()));
        r.letterIndex = uint16_t(m_letter->currentIndex());
        r.sizeIndex = uint16_t(m_size->currentIndex());
        r.pictureBase =
            pictureName(m_set->currentText(), m_letter->currentText(), m_size->currentText()).toStdU16String();
    }
    take(r.x, 2, ranges[2].v);
    take(r.y, 3, ranges[3].v);
    take(r.labelX, 4, ranges[4].v);
    take(r.labelY, 5, ranges[5].v);
    if (touchedText(kTextA))
        r.scale = a;
    if (touchedText(kTextB))
        r.offset = b;
    take(r.red, 6, ranges[6].v);
    take(r.green, 7, ranges[7].v);
    take(r.blue, 8, ranges[8].v);
    // Only bit 0 holds the direction; the other bits of flags are carried over.
    if (!keepUntouched || now.vertical != m_shown.vertical)
        r.flags = uint16_t((r.flags & ~1u) | (m_vertical->isChecked() ? 1u : 0u));
    m_doc.modified = true;
    // After an Update the fields match what was just stored, so they become the base for the next
    // one. Add leaves m_shown alone, as it describes the symbol shown from the list and not the
    // new one.
    if (keepUntouched)
        m_shown = now;
    return true;
}

// The three texts are filled in by one arg call, so a percent sign in a set name is not taken for
// a placeholder by a later one.
QString CDlgEditPic::pictureName(const QString& set, const QString& letter, const QString& size)
{
    // Stored as every site's plans store it; mapped to a path where a picture is opened.
    return QStringLiteral("%1\\%1_%2_%3").arg(set, letter, size);
}

// ReadSymbol needs a record to write to, so the symbol is created first and taken out again if the
// fields are refused. The modified flag then goes back to its earlier value, so a refused Add does
// not mark the plan as changed.
void CDlgEditPic::OnAdd()
{
    const bool wasModified = m_doc.modified;
    CPopIORec* s = m_doc.AddSymbol();
    if (!s) {
        refreshButtons();
        return;
    }
    if (ReadSymbol(*s)) {
        s->reloadPictures = true;
        m_list->addItem(listLine(*s));
    } else {
        m_doc.RemoveSymbol(s);
        m_doc.modified = wasModified;
    }
    refreshButtons();
}

// Works on the current row, whose symbol ShowSymbol put in the fields; that pairing is what makes
// the comparison with m_shown meaningful.
void CDlgEditPic::OnUpdate()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= int(m_doc.symbols().size()))
        return;
    CPopIORec& s = *m_doc.symbols()[size_t(row)];
    if (!ReadSymbol(s, true))
        return;
    // The picture name may have changed with this update, so the pictures are marked for loading
    // again.
    s.reloadPictures = true;
    m_list->item(row)->setText(listLine(s));
    m_doc.modified = true;
}

void CDlgEditPic::OnDelete()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= int(m_doc.symbols().size()))
        return;
    // The line goes first, while list and document still have the same rows: removing the current
    // line moves the current row, and the handler of that signal looks up a symbol by it. Taking
    // the symbol out first would make it show the wrong one.
    delete m_list->takeItem(row);
    m_doc.RemoveSymbol(m_doc.symbols()[size_t(row)].get());
    m_doc.modified = true;
    refreshButtons();
}

// A line can be current without being selected, so both are tested. When the dialog opens, the
// first symbol is in the fields but no line is current, and both buttons start disabled.
void CDlgEditPic::refreshButtons()
{
    const bool selected = m_list->currentRow() >= 0 && m_list->currentItem() && m_list->currentItem()->isSelected();
    m_delete->setEnabled(selected);
    m_update->setEnabled(selected);
}

// Each candidate is actually read, not just looked for, so a damaged picture is passed over like
// an absent one. The "1" picks the first of the symbol's numbered pictures.
QString CDlgEditPic::previewFile() const
{
    const QString base = CPopIORec::pictureBase(
        m_folder, pictureName(m_set->currentText(), m_letter->currentText(), m_size->currentText()).toStdU16String());
    for (const QString& f : {base + QStringLiteral("1.jpg"), base + QStringLiteral("1.bmp"),
                             DataFolder::join(m_folder, QStringLiteral("NoSymbol.jpg"))})
        if (!platform::storefile::readPicture(f).isNull())
            return f;
    return {};
}

// With no readable file the previous picture stays. The picture is stretched to the 64 by 64 box
// without keeping its proportions.
void CDlgEditPic::refreshPreview()
{
    const QString f = previewFile();
    if (f.isEmpty())
        return;
    m_preview->setPixmap(QPixmap::fromImage(platform::storefile::readPicture(f).scaled(m_preview->size())));
}
