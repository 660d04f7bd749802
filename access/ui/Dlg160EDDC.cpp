/*
 * Shows and switches the inputs and outputs of the controller chosen by m_area and m_node, and
 * edits the names of its points. Names go from the file into m_names and on to the fields, while
 * m_shown keeps what each field was given, so that a save writes only the names typed over.
 * Changing area or node saves under the old choice before loading the new one. Commands go through
 * exchange, which repeats on Retry until a fitting reply comes, and a switched output is followed
 * by a fresh status read that sets the radio buttons.
 */
#include "access/ui/Dlg160EDDC.h"

#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/Sound.h"
#include "res/Resources.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Field of each name: 0 the controller, DI 1-4 and 9-16, DO 1-4 (17-20) and 9-16 (25-32).
int fieldId(int name)
{
    if (name == 0)
        return 1925;
    if (name >= 1 && name <= 4)
        return 1901 + name - 1;
    if (name >= 9 && name <= 16)
        return 1926 + name - 9;
    if (name >= 17 && name <= 20)
        return 1905 + name - 17;
    if (name >= 25 && name <= 32)
        return 1934 + name - 25;
    // Names 5 to 8 and 21 to 24, for example, have no field. The constructor then leaves their
    // m_fields entry null, and the loops over the names test for that.
    return 0;
}

}  // namespace

Dlg160EDDC::Dlg160EDDC(CClientApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* top = new QVBoxLayout(this);
    auto* choose = new QGridLayout;
    m_areas = new QComboBox(this);
    m_areas->setObjectName(QStringLiteral("1398"));
    m_nodes = new QComboBox(this);
    m_nodes->setObjectName(QStringLiteral("1394"));
    dlg::row(choose, 0, kTemplate, 1398, m_areas, 0);
    dlg::row(choose, 0, kTemplate, 1394, m_nodes, 2);
    for (int i = 0; i < pointnames::kNames; ++i)
        if (const int id = fieldId(i)) {
            m_fields[size_t(i)] = dlg::edit(this, uint32_t(id), pointnames::kFieldChars);
            m_fields[size_t(i)]->setMinimumWidth(150);
        }
    dlg::row(choose, 1, kTemplate, 1925, m_fields[0], 0);
    top->addLayout(choose);

    auto* points = new QGridLayout;
    for (int k = 0; k < 8; ++k) {
        // Radio groups: inputs DI_1-DI_4 (1909 .. 1916), outputs DO_1-DO_4 (1917 .. 1924).
        const bool output = k >= 4;
        const int n = k % 4;
        auto* box = new QGroupBox(QString::asprintf(output ? "DO_%d" : "DI_%d", n + 1), this);
        auto* l = new QHBoxLayout(box);
        auto* g = new QButtonGroup(box);
        for (int b = 0; b < 2; ++b) {
            // Two ids for each point, On even in m_radios and Off odd: DO_2 has k = 5, so its Off
            // button is 1909 + 10 + 1 = 1920. OnOutputButton turns 1920 back into output 3 / 2 =
            // 1, off.
            const int id = 1909 + 2 * k + b;
            auto* r = new QRadioButton(b == 0 ? QStringLiteral("On") : QStringLiteral("Off"), box);
            r->setObjectName(QString::number(id));
            // Input buttons only display what ReadIoStatus found.
            r->setEnabled(output);
            g->addButton(r);
            l->addWidget(r);
            m_radios[size_t(2 * k + b)] = r;
            // clicked, not toggled: setChecked in ReadIoStatus doesn't emit clicked, so showing a
            // state never sends a command.
            if (output)
                connect(r, &QRadioButton::clicked, this, [this, id] { OnOutputButton(id); });
        }
        points->addWidget(box, n, output ? 2 : 0);
        // DO_3 has n = 2 and takes name 19, DI_3 takes name 3.
        points->addWidget(m_fields[size_t(output ? 17 + n : 1 + n)], n, output ? 3 : 1);
    }
    for (int k = 0; k < 8; ++k) {
        points->addWidget(new QLabel(QString::asprintf("DI-%02d", 9 + k)), 4 + k, 0);
        points->addWidget(m_fields[size_t(9 + k)], 4 + k, 1);
        points->addWidget(new QLabel(QString::asprintf("DO-%02d", 9 + k)), 4 + k, 2);
        points->addWidget(m_fields[size_t(25 + k)], 4 + k, 3);
    }
    top->addLayout(points);
    auto* buttons = new QHBoxLayout;
    QPushButton* read = dlg::button(this, kTemplate, 1680);
    QPushButton* save = dlg::button(this, kTemplate, 1);
    QPushButton* exit = dlg::button(this, kTemplate, 2);
    for (QPushButton* b : {read, save, exit}) {
        // An auto-default button could be pressed by Enter while a name is being typed.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    top->addLayout(buttons);
    connect(read, &QPushButton::clicked, this, &Dlg160EDDC::ReadIoStatus);
    connect(save, &QPushButton::clicked, this, [this] { SavePointNames(m_node); });
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);

    for (int a = 0; a < 16; ++a)
        m_areas->addItem(QString::asprintf("Area%02d", a));
    for (int n = 1; n <= 254; ++n)
        m_nodes->addItem(QString::asprintf("%03d", n));
    m_areas->setCurrentIndex(0);
    m_nodes->setCurrentIndex(0);
    LoadPointNames(1);
    connect(m_areas, &QComboBox::activated, this, &Dlg160EDDC::OnSelectArea);
    connect(m_nodes, &QComboBox::activated, this, &Dlg160EDDC::OnSelectNode);
}

QString Dlg160EDDC::path(int area, int node) const
{
    return DataFolder::join(DataFolder::fromStored(settings::kDataPath.get()), DataFolder::pointNamesFile(area, node));
}

void Dlg160EDDC::fillFields()
{
    for (int i = 0; i < pointnames::kNames; ++i)
        if (m_fields[size_t(i)]) {
            m_fields[size_t(i)]->setText(m_names[size_t(i)].left(pointnames::kFieldChars));
            // Read back from the field and not taken from m_names, so that a name cut to the
            // field's length doesn't count as typed over.
            m_shown[size_t(i)] = m_fields[size_t(i)]->text();
        }
}

// The file is found from the given node and the current m_area, so a caller that changes the area
// has to save first.
void Dlg160EDDC::SavePointNames(int node)
{
    // Only the names typed over, put into the file as it is now: a switch with nothing changed
    // writes nothing, and names another station saved since this controller was shown stay.
    std::map<int, QString> changed;
    for (int i = 0; i < pointnames::kNames; ++i)
        if (m_fields[size_t(i)] && m_fields[size_t(i)]->text() != m_shown[size_t(i)])
            changed[i] = m_fields[size_t(i)]->text().left(pointnames::kFieldChars);
    if (changed.empty())
        return;
    pointnames::Table stored;
    // On failure m_shown stays as it was, so the typed names still count as changed at the next
    // Save.
    if (!pointnames::saveChanges(path(m_area, node), changed, stored))
        return;
    // Shown as stored, the other station's names with these.
    m_names = stored;
    fillFields();
}

void Dlg160EDDC::LoadPointNames(int node)
{
    m_names = pointnames::load(path(m_area, node));
    fillFields();
}

void Dlg160EDDC::OnSelectNode(int index)
{
    SavePointNames(m_node);
    // Index 0 to 253 becomes controller 1 to 254. The save above still needs the old m_node.
    m_node = std::clamp(index, 0, 253) + 1;
    LoadPointNames(m_node);
}

void Dlg160EDDC::OnSelectArea(int index)
{
    SavePointNames(m_node);
    // Changed only after the save, because path takes m_area: the other order would write the old
    // controller's names into the new area's file.
    m_area = std::clamp(index, 0, 15);
    m_node = std::max(0, m_nodes->currentIndex()) + 1;
    LoadPointNames(m_node);
}

namespace {

// One exchange, repeated after Retry while it fails, the reply code is not `code` or the reply
// holds fewer than `need` bytes.
bool exchange(CJsonClient* link, int area, int node, const std::vector<uint8_t>& f, int code,
              std::vector<uint8_t>& reply, size_t need = 3)
{
    for (;;) {
        // Cleared for each try, so that bytes of a failed reply can't pass for the next one.
        reply.assign(300, 0);
        size_t len = 0;
        const int rc =
            link ? link->SendFrameWhole(uint8_t(area), f[0], f.data(), reply.data(), reply.size(), need, &len) : -1;
        if (rc == 1 && reply[2] == code) {
            // Cut to the length received. A caller may index only below the `need` it asked for.
            reply.resize(len);
            return true;
        }
        if (platform::AfxMessageBox(res::str(10018) + QString::asprintf(" CTL(%02d:%03d)", area, node),
                                    platform::MB_RETRYCANCEL) != platform::IDRETRY)
            return false;
    }
}

}  // namespace

int Dlg160EDDC::SendOutputCommand(int output, bool on)
{
    // The first byte counts the bytes after it, here 6. The last one picks the output by a bit in
    // its upper half: output 2 gives 0x10 << 2 = 0x40, and & 3 keeps the shift within the byte.
    std::vector<uint8_t> reply;
    const std::vector<uint8_t> f{
        6, uint8_t(m_node), 0x21, uint8_t(on ? 1 : 0), 0x00, 0x00, uint8_t(0x10 << (output & 3))};
    if (!exchange(m_app.services().get<CJsonClient>(), m_area, m_node, f, 1, reply))
        return 0;
    platform::MessageBeep(platform::MB_OK);
    return 1;
}

void Dlg160EDDC::ReadIoStatus()
{
    std::vector<uint8_t> reply;
    // Asks for 8 bytes because reply[7] is read below.
    if (!exchange(m_app.services().get<CJsonClient>(), m_area, m_node, {2, uint8_t(m_node), 0x13}, 3, reply, 8))
        return;
    // Outputs sit in the upper half of their byte, lowest output first: 0x50 >> 4 = 5, outputs 1
    // and 3 on.
    m_outputs = uint8_t(reply[6] >> 4);
    m_inputs = uint8_t(reply[7] & 0x0F);
    for (int k = 0; k < 4; ++k) {
        // A set bit picks the On button and a clear one Off: input 2 off is index 2 + 1 = 3. The
        // outputs start at index 8.
        m_radios[size_t(2 * k + ((m_inputs >> k) & 1 ? 0 : 1))]->setChecked(true);
        m_radios[size_t(8 + 2 * k + ((m_outputs >> k) & 1 ? 0 : 1))]->setChecked(true);
    }
}

void Dlg160EDDC::OnOutputButton(int id)
{
    const int k = (id - 1917) / 2;
    const bool on = (id - 1917) % 2 == 0;
    // The state is read back from the controller after a switch, so the buttons show what it
    // reports.
    if (SendOutputCommand(k, on))
        ReadIoStatus();
}
