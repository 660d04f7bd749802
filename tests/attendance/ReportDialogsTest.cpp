// The report dialogs offscreen: what they show of the stored settings, what OK writes back
// and what Cancel leaves; a grab of each goes to the artifacts folder.
#include "attendance/reportui/CDlgTitle.h"
#include "attendance/reportui/ReportChoosers.h"

#include "core/contracts/UserServices.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using platform::Registry;
using namespace testsupport;

namespace {

// Drives the report dialogs as a user would and compares their controls with the settings store or
// with their public result fields. The tests reach each control by its numeric id, set or click
// it, then close the dialog by a button or by accept. Dialogs fill their controls when
// constructed, so settings, clock and users have to be in place before that. The title dialog's
// tests each use a private settings store; the choosers hand their results back in fields.
template <class T>
T* control(QWidget& d, int id)
{
    // The dialogs name their widgets after the control id in decimal. The type must fit as well:
    // an id that belongs to another widget class is not found.
    T* w = d.findChild<T*>(QString::number(id));
    EXPECT_TRUE(w) << id;
    return w;
}

// Events are processed before the grab so that the shown window is laid out and painted. The
// dialog stays shown afterwards, which the later isVisible checks of the chooser tests rely on.
void shoot(QWidget& w, const char* name)
{
    w.show();
    QApplication::processEvents();
    const QImage img = w.grab().toImage();
    EXPECT_FALSE(img.isNull());
    img.save(QString::fromStdString((artifactsDir() / name).string()));
}

// A settings store of the test's own.
struct Store {
    TempDir dir;
    Store() { Registry::setInstancePath(dir / "registry.ini"); }
    // Runs before the folder member is destroyed, so the registry no longer points at the test's
    // file when its folder goes.
    ~Store() { Registry::setInstancePath(std::nullopt); }
    // An optional keeps a missing key apart from a stored 0.
    static std::optional<uint32_t> get(const char* key) { return Registry::instance().getInt("Settings", key); }
};

}  // namespace

TEST(ReportTitleDialog, ShowsAndWritesBackTheStoredFormats)
{
    Store store;
    Registry& r = Registry::instance();
    r.setInt("Settings", "YYMMDD", 5);
    r.setInt("Settings", "HHMM", 1);
    r.setString("Settings", "TitleLine2", "Monthly");
    {
        CDlgTitle dlg;
        // The stored format counts from the first button of its group: 1692 + 5 = 1697, and for
        // the time format below 1798 + 1 = 1799.
        EXPECT_TRUE(control<QRadioButton>(dlg, 1697)->isChecked());  // "DD-MM-YYYY"
        EXPECT_EQ(control<QRadioButton>(dlg, 1697)->text(), "DD-MM-YYYY");
        EXPECT_TRUE(control<QRadioButton>(dlg, 1799)->isChecked());
        // GREGORIAN was not stored, so the dialog falls back to its first choice; OK then writes
        // that as 0.
        EXPECT_TRUE(control<QRadioButton>(dlg, 1690)->isChecked());
        EXPECT_EQ(control<QLineEdit>(dlg, 1934)->text(), "Monthly");
        EXPECT_FALSE(control<QCheckBox>(dlg, 1932)->isChecked());
        shoot(dlg, "report-title.png");
        // A title without its box: both stored as they are.
        control<QLineEdit>(dlg, 1933)->setText("Head office");
        // Id 1 is the accepting button and id 2 the cancelling one.
        QTest::mouseClick(control<QPushButton>(dlg, 1), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Store::get("YYMMDD"), 5u);
    EXPECT_EQ(Store::get("HHMM"), 1u);
    EXPECT_EQ(Store::get("GREGORIAN"), 0u);
    EXPECT_EQ(Store::get("CheckLine1"), 0u);
    EXPECT_EQ(r.getString("Settings", "TitleLine1"), "Head office");
    EXPECT_EQ(r.getString("Settings", "TitleLine2"), "Monthly");
}

TEST(ReportTitleDialog, ValuesOutsideTheGroupsStayUnlessPicked)
{
    Store store;
    Registry& r = Registry::instance();
    // One value past each group: the date buttons cover 0 to 5, so 7 matches none and no button
    // may be checked.
    r.setInt("Settings", "YYMMDD", 7);
    r.setInt("Settings", "HHMM", 3);
    r.setInt("Settings", "GREGORIAN", 2);
    {
        CDlgTitle dlg;
        for (int id = 1692; id <= 1697; ++id)
            EXPECT_FALSE(control<QRadioButton>(dlg, id)->isChecked()) << id;
        EXPECT_FALSE(control<QRadioButton>(dlg, 1798)->isChecked());
        shoot(dlg, "report-title-unknown-format.png");
        // Only the date group gets a pick, so only YYMMDD changes, to 1692 - 1692 = 0. The other
        // two groups are written back with the values they had.
        control<QRadioButton>(dlg, 1691 + 1)->click();  // "YY-MM-DD" picked
        dlg.accept();
    }
    EXPECT_EQ(Store::get("YYMMDD"), 0u);
    EXPECT_EQ(Store::get("HHMM"), 3u);
    EXPECT_EQ(Store::get("GREGORIAN"), 2u);
}

TEST(ReportTitleDialog, CancelWritesNothing)
{
    Store store;
    {
        CDlgTitle dlg;
        // One change of each kind of control, so that a write from any of them would be noticed.
        control<QCheckBox>(dlg, 1931)->setChecked(true);
        control<QLineEdit>(dlg, 1933)->setText("x");
        control<QRadioButton>(dlg, 1695)->click();
        QTest::mouseClick(control<QPushButton>(dlg, 2), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    // The store started without keys, so this also shows that opening the dialog does not write
    // defaults.
    for (const char* key : {"CheckLine1", "TitleLine1", "CheckLine2", "TitleLine2", "CheckTime", "YYMMDD", "HHMM",
                            "GREGORIAN"})
        EXPECT_FALSE(Registry::instance().contains("Settings", key)) << key;
}

namespace {

UserDirectory::Record userNamed(const char16_t* name)
{
    // Zero-filled, so the name is ended by the zeros that follow it; an empty name leaves the
    // whole record zero.
    UserDirectory::Record r{};
    for (size_t i = 0; name[i]; ++i) {
        // The name starts at byte 56 as UTF-16, low byte first: U+6797 becomes 0x97 at 56 and 0x67
        // at 57. Nothing limits the length here, so the name has to fit the record.
        r[56 + 2 * i] = uint8_t(name[i] & 0xFF);
        r[57 + 2 * i] = uint8_t(name[i] >> 8);
    }
    return r;
}

}  // namespace

TEST(ReportChoosers, DailyRangeIsCheckedBeforeClosing)
{
    platform::ScriptedMessageService boxes;
    CDailySel dlg;
    control<QLineEdit>(dlg, 1621)->setText("12");
    // One above the highest number allowed; 9999 itself is accepted further down.
    control<QLineEdit>(dlg, 1622)->setText("10000");
    shoot(dlg, "daily-sel.png");
    QTest::mouseClick(control<QPushButton>(dlg, 1), Qt::LeftButton);
    // A refused range must leave the dialog open, so the same dialog can be corrected and
    // confirmed again.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.lastText(), "Please enter an integer between 0 and 9999.");
    control<QLineEdit>(dlg, 1622)->setText("9999");
    QTest::mouseClick(control<QPushButton>(dlg, 1), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.startNumber, 12);
    EXPECT_EQ(dlg.endNumber, 9999);
}

TEST(ReportChoosers, MonthChooserOffersYearsMonthsAndNamedUsers)
{
    platform::ManualClock clock;
    // The year and month lists are built from the clock, so it is fixed before the dialog is made;
    // otherwise the expected texts would change with the day of the run.
    clock.set({2024, 3, 15, 10, 0, 0, 0, 5});
    MemoryUserDirectory users;
    users.users[0] = userNamed(u"");  // no name: not offered
    users.users[42] = userNamed(u"Lin");
    users.users[12345] = userNamed(u"\u6797\u5927\u660e");
    CMonthSel dlg(&users, 15000);
    auto* year = control<QComboBox>(dlg, 1165);
    auto* month = control<QComboBox>(dlg, 1163);
    auto* user = control<QComboBox>(dlg, 1172);
    ASSERT_EQ(year->count(), 30);
    EXPECT_EQ(year->itemText(0), "2024");
    // Thirty years counting down from the current one: 2024 - 29 = 1995.
    EXPECT_EQ(year->itemText(29), "1995");
    EXPECT_EQ(year->currentIndex(), 0);
    // Months are padded with a space to two places.
    EXPECT_EQ(month->currentText(), " 3");
    ASSERT_EQ(user->count(), 2);
    // Numbers are padded to four digits, but five-digit ones are shown in full, so the number
    // cannot be taken from a fixed four characters.
    EXPECT_EQ(user->itemText(0), "0042:Lin");
    EXPECT_EQ(user->itemText(1), QString::fromUtf16(u"12345:\u6797\u5927\u660e"));
    shoot(dlg, "month-sel.png");

    QTest::keyClick(&dlg, Qt::Key_Escape);  // only "&Yes" closes it
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    user->setCurrentIndex(0);
    year->setCurrentIndex(1);
    month->setCurrentIndex(11);
    dlg.accept();
    EXPECT_EQ(dlg.userNumber, 42);
    EXPECT_EQ(dlg.year, 2023);
    EXPECT_EQ(dlg.month, 12);
    // The fields are read afresh on each accept, even though the dialog was already closed by the
    // one before.
    user->setCurrentIndex(1);
    dlg.accept();
    EXPECT_EQ(dlg.userNumber, 12345);  // read whole
}

TEST(ReportChoosers, MonthChooserWithoutUsersStaysOpen)
{
    MemoryUserDirectory users;
    CMonthSel dlg(&users, 15000);
    // Shown first, since isVisible could not tell a dialog that stayed open from one never shown.
    dlg.show();
    QTest::mouseClick(control<QPushButton>(dlg, 1), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
}

TEST(ReportChoosers, SummaryChooserNeedsBothYears)
{
    platform::ManualClock clock;
    clock.set({2024, 3, 15, 10, 0, 0, 0, 5});
    CSumRepSel dlg;
    // The start year has no preset, unlike the stop month and the stop number, so the first accept
    // below has to be turned down.
    EXPECT_EQ(control<QComboBox>(dlg, 1174)->currentIndex(), -1);
    EXPECT_EQ(control<QComboBox>(dlg, 1181)->currentText(), " 3");
    EXPECT_EQ(control<QLineEdit>(dlg, 1097)->text(), "100");
    shoot(dlg, "sum-rep-sel.png");
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    // Index 2 is two years back from 2024, which gives 2022.
    control<QComboBox>(dlg, 1174)->setCurrentIndex(2);
    control<QComboBox>(dlg, 1179)->setCurrentIndex(0);
    control<QComboBox>(dlg, 1166)->setCurrentIndex(0);
    // Negative numbers pass here; the 0 to 9999 check of CDailySel does not apply to this chooser.
    control<QLineEdit>(dlg, 1096)->setText("-5");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.startYear, 2022);
    EXPECT_EQ(dlg.stopYear, 2024);
    EXPECT_EQ(dlg.startMonth, 1);
    // Never set by the test: it is the preset month taken from the clock, as 100 below is the
    // preset stop number.
    EXPECT_EQ(dlg.stopMonth, 3);
    EXPECT_EQ(dlg.startNumber, -5);
    EXPECT_EQ(dlg.stopNumber, 100);
}
