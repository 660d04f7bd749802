// The operator accounts, access levels and system parameters dialogs, driven like a person.
#include "core/ui/CAccess.h"
#include "core/CClientApp.h"
#include "core/ui/CLogin.h"
#include "core/ui/CPassword.h"
#include "core/ui/CSystemPara.h"
#include "tests/common/ClientTestSupport.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace clienttest;
using platform::GetProfileInt;

namespace {

// Dialog widgets carry their numeric id as object name, so 1384 is looked up as "1384". The class
// must match too; a miss fails the test with the id but does not stop it, and null is returned.
template <typename T>
T* child(QWidget* w, int id)
{
    T* c = w->findChild<T*>(QString::number(id));
    EXPECT_NE(c, nullptr) << id;
    return c;
}

// Real key events are sent, so length limits and validators act as they would for a person;
// setText() would pass by a validator. Clearing first makes the text replace what the dialog had
// filled in.
void type(QWidget* w, int id, const QString& text)
{
    auto* e = child<QLineEdit>(w, id);
    e->clear();
    QTest::keyClicks(e, text);
}

void click(QWidget* w, int id) { QTest::mouseClick(child<QPushButton>(w, id), Qt::LeftButton); }

// setCurrentIndex() alone does not emit activated, which Qt keeps for a choice made by the user,
// so it is emitted by hand for the dialog's handler to run.
void choose(QComboBox* c, int index)
{
    c->setCurrentIndex(index);
    emit c->activated(index);
}

// Operator 5 sits one level below the administrator's 63 yet has all eight flags, so a test can
// tell the effect of the level from that of the flags. The two-letter name of operator 2 serves
// the prefix comparison of duplicate names.
OperatorTable operators()
{
    OperatorTable t;
    t.setDefaults();
    t.setName(2, "ab");
    t.setPassword(2, "x");
    t.setName(5, "eve");
    t.setPassword(5, "pw5");
    t.setLevel(5, 62);
    t.setFlags(5, 0xFF);
    return t;
}

}  // namespace

TEST(OperatorDialog, OnlyAnAdministratorEditsOthers)
{
    Site site;
    OperatorTable ops = operators();
    ops.setCurrent(5);  // level 62, every flag
    CPassword dlg(ops);
    EXPECT_FALSE(child<QComboBox>(&dlg, 1172)->isEnabled());
    EXPECT_FALSE(child<QComboBox>(&dlg, 1191)->isEnabled());
    // Eight check boxes, one for each bit of the flags byte, starting with bit 0 at 1837.
    for (int id = 1837; id <= 1844; ++id)
        EXPECT_FALSE(child<QCheckBox>(&dlg, id)->isEnabled()) << id;
    EXPECT_EQ(child<QLineEdit>(&dlg, 1384)->text(), "eve");
    type(&dlg, 1384, "eve");  // its own name again is no duplicate
    type(&dlg, 1383, "new");
    click(&dlg, 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The edited accounts are taken from the dialog as bytes and loaded into a fresh table, so the
    // check does not depend on ops.
    OperatorTable after;
    after.setBytes(dlg.table());
    EXPECT_EQ(after.password(5), "new");

    ops.setCurrent(1);  // level 63 with "Login Password"
    CPassword admin(ops);
    admin.adjustSize();
    admin.grab().save(QString::fromStdString((testsupport::artifactsDir() / "client_operators_dialog.png").string()));
    EXPECT_TRUE(child<QComboBox>(&admin, 1172)->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(&admin, 1843)->isEnabled());
}

TEST(OperatorDialog, DuplicateNamesAndChangesKeptAcrossOperators)
{
    Site site;
    // Has to exist before a dialog can refuse something: it records the message boxes, so the test
    // can read their text afterwards.
    platform::ScriptedMessageService boxes;
    OperatorTable ops = operators();
    ops.setCurrent(1);
    CPassword dlg(ops);
    QComboBox* user = child<QComboBox>(&dlg, 1172);
    // Operator 3: rights changed, then operator 4 chosen: 3 keeps them in the copy.
    choose(user, 3);
    type(&dlg, 1384, "carl");
    child<QCheckBox>(&dlg, 1838)->setChecked(true);
    choose(user, 4);
    EXPECT_EQ(dlg.selected(), 4);
    OperatorTable copy;
    copy.setBytes(dlg.table());
    EXPECT_EQ(copy.name(3), "carl");
    // 1838 is the second box, 1838 - 1837 = bit 1, hence 0x02; the other bits show that operator 3
    // started without rights.
    EXPECT_EQ(copy.flags(3), 0x02u);

    // "ab" exists (operator 2): "abc" is refused over "ab"'s length, and the selection stays.
    type(&dlg, 1384, "abc");
    choose(user, 6);
    EXPECT_EQ(dlg.selected(), 4);
    // choose() had already moved the combo box to 6, so the dialog must set it back as well as
    // keep its own selection.
    EXPECT_EQ(user->currentIndex(), 4);
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes().back().text, res::str(10297));
    // The operator was shown again (without the refused name); OK refuses it the same way.
    EXPECT_EQ(child<QLineEdit>(&dlg, 1384)->text(), "");
    type(&dlg, 1384, "abc");
    click(&dlg, 1);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    type(&dlg, 1384, "a");  // shorter than "ab": no match over "ab"'s length
    click(&dlg, 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(OperatorDialog, PasswordsAreTypedOverNeverShown)
{
    // Every dialog with a password field, opened by an administrator on an operator that has
    // one: the field holds the password but shows only the echo characters.
    Site site;
    OperatorTable ops = operators();
    ops.setCurrent(1);
    CPassword accounts(ops);
    // Choosing operator 5 makes the dialog load "pw5" into the field itself; in the other two
    // dialogs the password is typed by the test.
    choose(child<QComboBox>(&accounts, 1172), 5);
    CLogin login(ops);
    type(&login, 1383, "typed");
    CClientApp app;
    CAccess access(app);
    type(&access, 1383, "mailpw");
    const std::vector<std::pair<QDialog*, QString>> fields = {{&accounts, "pw5"}, {&login, "typed"}, {&access, "mailpw"}};
    for (const auto& [dialog, password] : fields) {
        auto* e = child<QLineEdit>(dialog, 1383);
        ASSERT_NE(e, nullptr) << dialog->objectName().toStdString();
        EXPECT_EQ(e->text(), password) << dialog->objectName().toStdString();
        EXPECT_EQ(e->echoMode(), QLineEdit::Password) << dialog->objectName().toStdString();
        // text() still returns the real password, so only displayText() proves what is drawn on
        // the screen.
        EXPECT_FALSE(e->displayText().contains(password)) << dialog->objectName().toStdString();
    }
    accounts.adjustSize();
    accounts.grab().save(QString::fromStdString((testsupport::artifactsDir() / "client_operators_password_hidden.png").string()));
}

TEST(OperatorDialog, LogInDialogChecksAndCancelWritesNothing)
{
    Site site;
    OperatorTable ops;
    ops.SetDataFolder(site.q(site.data()));
    ops.LoadLoginFile();
    // Taken after LoadLoginFile() and compared byte for byte at the end, so a write by either the
    // log in or the cancelled rename would show.
    const std::string before = testsupport::readFile(site.data() / "Login.dat");
    {
        CLogin dlg(ops);
        type(&dlg, 1384, "plome");
        type(&dlg, 1383, "wrong");
        click(&dlg, 1);
        EXPECT_NE(dlg.result(), QDialog::Accepted);  // stays open, nothing shown
        // The name from the first try is still in its field; only the password is typed again.
        type(&dlg, 1383, "plome");
        click(&dlg, 1);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    {
        ops.setCurrent(1);
        CPassword dlg(ops);
        type(&dlg, 1384, "renamed");
        click(&dlg, 2);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(testsupport::readFile(site.data() / "Login.dat"), before);
}

TEST(AccessDialog, SaveSaveAsAndExit)
{
    Site site;
    platform::ScriptedMessageService boxes;
    // Path and Access are set before the application object is made, and the chooser's start
    // folder is later expected under this Path.
    platform::WriteProfileString("Files", "Path", site.q(site.data()) + "/");
    const QString acc = site.q(site.data() / "Default.acc");
    platform::WriteProfileString("Files", "Access", acc);
    CClientApp app;
    app.requiredLevels().load(acc);

    {
        CAccess dlg(app);
        dlg.adjustSize();
        dlg.grab().save(QString::fromStdString((testsupport::artifactsDir() / "client_access_levels.png").string()));
        choose(child<QComboBox>(&dlg, 1229), 30);  // Report, column 1
        type(&dlg, 2221, "10");
        click(&dlg, 1);
        EXPECT_NE(dlg.result(), QDialog::Accepted);  // port below 20 refused
        // The combo box already stands at 30, but a refused OK must leave the levels in use alone.
        // The second try relies on that choice still being there.
        EXPECT_EQ(app.requiredLevels().cell(9, 1), 0);
        type(&dlg, 2221, "25");
        click(&dlg, 1);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(app.requiredLevels().cell(9, 1), 30);
    // The file holds one byte per level, four to a row, with columns counted from 1: row 9, column
    // 1 is 9 * 4 + 0 = 36. Likewise cell (0, 2) is byte 1 in the checks further down.
    EXPECT_EQ(uint8_t(testsupport::readFile(site.data() / "Default.acc")[36]), 30);

    {
        CAccess dlg(app);
        choose(child<QComboBox>(&dlg, 1232), 12);
        click(&dlg, 2);  // Exit
    }
    EXPECT_EQ(app.requiredLevels().cell(10, 1), 0);

    const QString other = site.q(site.data() / "Other.acc");
    platform::ScriptedChooserService chooser;
    // The answer must be queued before the click, because the dialog asks for the file name while
    // it handles the button.
    chooser.answer(other);
    {
        CAccess dlg(app);
        choose(child<QComboBox>(&dlg, 1213), 44);  // Card / POP, column 2
        click(&dlg, 1306);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].start, site.q(site.data()) + "/*.acc");
    EXPECT_EQ(app.requiredLevels().cell(0, 2), 44);  // in use now
    EXPECT_EQ(uint8_t(testsupport::readFile(site.data() / "Other.acc")[1]), 44);
    // Default.acc keeps its old level of 10 and the Access setting still names it: saving under
    // another name changes the levels in use, not the configured file.
    EXPECT_EQ(uint8_t(testsupport::readFile(site.data() / "Default.acc")[1]), 10);
    EXPECT_EQ(platform::GetProfileString("Files", "Access"), acc);
}

TEST(SystemParameters, RangesPagesAndCancel)
{
    Site site;
    platform::ScriptedMessageService boxes;
    CClientApp app;
    LeaveSettings leave;
    // Rates are stored as fractions and edited as percentages, so 0.0517 appears as 5.17.
    leave.rates = {0.0517, 0.1, 0.0022, 3, 0.3, 0.6, 0.07, 0.013, 0.0001};
    LeaveSettings saved;
    int saves = 0;
    // Keeps load and save in memory. What is saved goes to a separate object, so the original
    // rates stay available for comparison, and the counter shows whether a save took place at all.
    struct Store : LeaveStore {
        LeaveSettings& value;
        LeaveSettings& saved;
        int& saves;
        Store(LeaveSettings& v, LeaveSettings& s, int& n) : value(v), saved(s), saves(n) {}
        LeaveSettings load() override { return value; }
        void save(const LeaveSettings& l) override
        {
            saved = l;
            ++saves;
        }
    } store(leave, saved, saves);
    app.services().provide<LeaveStore>(&store);

    {
        CSystemPara dlg(app);
        type(&dlg, 1695, "4");
        click(&dlg, 1);
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        // Asks whether the key exists, since reading it with a default could hide a write. 4 is
        // refused here and 5 accepted below, so 5 is the lowest value allowed.
        EXPECT_FALSE(platform::Registry::instance().contains("Settings", "WaitHiding"));
        click(&dlg, 2);
    }
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(platform::Registry::instance().contains("Settings", "AlarmConfirm"));

    CSystemPara dlg(app);
    dlg.adjustSize();
    dlg.grab().save(QString::fromStdString((testsupport::artifactsDir() / "client_system_parameters.png").string()));
    EXPECT_FALSE(child<QPushButton>(&dlg, 1874)->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(&dlg, 1846)->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(&dlg, 1848)->isEnabled());
    // Three steps from page 0 reach page 3, the last one, where the forward button 1875 goes off.
    for (int i = 0; i < 3; ++i)
        click(&dlg, 1875);
    EXPECT_EQ(dlg.page(), 3);
    EXPECT_FALSE(child<QPushButton>(&dlg, 1875)->isEnabled());
    EXPECT_TRUE(child<QPushButton>(&dlg, 1874)->isEnabled());
    type(&dlg, 1846, "Travel!!");  // seven characters kept
    // Paging back reuses the same edit fields, so the name typed on page 3 must be stored before
    // they are refilled; it turns up in names[21] after OK.
    click(&dlg, 1874);
    click(&dlg, 1874);
    EXPECT_EQ(dlg.page(), 1);
    EXPECT_FALSE(child<QLineEdit>(&dlg, 1848)->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(&dlg, 1846)->isEnabled());

    EXPECT_EQ(child<QLineEdit>(&dlg, 1896)->text(), "5.17");
    type(&dlg, 1897, "12.5");
    type(&dlg, 1695, "5");
    child<QCheckBox>(&dlg, 1682)->setChecked(true);
    child<QRadioButton>(&dlg, 1788)->setChecked(true);
    click(&dlg, 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(GetProfileInt("Settings", "WaitHiding", 0), 5);
    // The setting keeps the typed 5, while the countdown derived from it is 25.
    EXPECT_EQ(dlg.hidingCountdown(), 25);
    EXPECT_EQ(GetProfileInt("Settings", "AlarmConfirm", 0), 1);
    EXPECT_EQ(GetProfileInt("Settings", "DutyType", 0), 1);
    // Stops the test here if nothing was saved, as the checks below would then read an untouched
    // object.
    ASSERT_EQ(saves, 1);
    EXPECT_EQ(saved.names[21], "Travel!");
    // Unchanged rates keep their exact value; a changed one is divided back.
    for (int i : {0, 2, 3, 4, 5, 6, 7, 8})
        EXPECT_EQ(saved.rates[i], leave.rates[i]) << i;
    // 12.5 / 100 = 0.125. Index 1 is left out of the exact comparison above because it is the one
    // rate edited.
    EXPECT_DOUBLE_EQ(saved.rates[1], 0.125);
}
