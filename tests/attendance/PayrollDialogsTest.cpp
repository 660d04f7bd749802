// The salary and insurance-rate dialogs offscreen over a File System Mode site: every control
// against the stored record (read back by Python's struct), date repair, refused fields, the
// copy buffer, stored values without a list entry, write failures; the grades editor opened
// from the System Parameters dialog.
#include "tests/attendance/EditorTestSupport.h"

#include "attendance/SalaryFields.h"
#include "attendance/ui/AttendanceUiSubsystem.h"
#include "attendance/ui/CDlgInsuranceRate.h"
#include "attendance/ui/CDlgSalary.h"

#include "core/contracts/InsuranceRateEditor.h"
#include "core/CoreState.h"
#include "core/ui/CSystemPara.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

using attendancetest::Folder;
using attendancetest::shot;

namespace {

// Each test works on the data files of its own Folder and checks them through Python, so the
// dialogs' own reading code is not used to judge their writing. A salary record is 492 bytes and
// sits at user * 492 in Default.sal. The dialogs are driven by calling their handlers directly,
// and messages collect in f.boxes.
struct PayrollDialogs : ::testing::Test {
    PayrollDialogs() { attendancetest::loadEnglish(); }
    Folder f;
    template <class T>
    static T* child(QWidget& w, int id)
    {
        return w.findChild<T*>(QString::number(id));
    }
    // A Python expression over the salary record of a user, as `r`.
    std::string salary(int user, const std::string& expr) const
    {
        // User 2's record is the slice 984:1476. print() adds a newline, which is why the expected
        // texts end in one.
        return f.python("r = open(os.path.join(d, 'Default.sal'), 'rb').read()[" + std::to_string(user * 492) + ":" +
                        std::to_string(user * 492 + 492) + "]\nprint(" + expr + ")");
    }
    // The code sees the whole file as b and the start of the record as o, and must keep the file's
    // length. Patch before the dialog loads that user, because it shows what it read at that
    // moment.
    void patchSalary(int user, const std::string& code) const
    {
        f.python("p = os.path.join(d, 'Default.sal')\nb = bytearray(open(p, 'rb').read())\no = " +
                 std::to_string(user * 492) + "\n" + code + "\nopen(p, 'wb').write(b)");
    }
};

}  // namespace

TEST_F(PayrollDialogs, EveryControlReachesItsField)
{
    coreState(f.app).modes.userCapacity = 3;
    // Three users with names in the users file.
    platform::WriteProfileString("Files", "UserCards", f.dataQ("Default.usr"));
    // A user record is 576 bytes with the name in UTF-16 at offset 56; three records match the
    // capacity of 3 set above.
    f.python("b = bytearray(576 * 3)\nfor i, n in enumerate(['Ann', 'Bo', 'Cy Long Name']):\n"
             "    b[i * 576 + 56:i * 576 + 56 + 2 * len(n)] = n.encode('utf-16-le')\n"
             "open(os.path.join(d, 'Default.usr'), 'wb').write(b)");
    // Puts text into both bank fields first, so the later check for 48 zero bytes proves that
    // saving cleared them and not that they were empty from the start.
    patchSalary(2, "b[o + 344:o + 350] = 'abc'.encode('utf-16-le')\nb[o + 368:o + 372] = 'xy'.encode('utf-16-le')");
    CDlgSalary s(f.app, f.stores);
    ASSERT_EQ(s.userCombo()->count(), 3);
    EXPECT_EQ(s.userCombo()->itemText(2), "Cy Long Name");
    EXPECT_EQ(s.findChild<QLineEdit*>("2088"), nullptr);  // the English template has no bank fields
    s.userCombo()->setCurrentIndex(2);
    // Loads record 2 into the controls.
    s.OnSelectUser(2);
    // Values: control, text; then what struct reads at the offset.
    struct Case {
        int control;
        const char* text;
        const char* expr;
        // This is the text Python prints, so "2" typed into a float field comes back as "2.0" and
        // into an integer field as "2". The fractions used, such as 183.5 and 12.25, are exact in
        // a 32-bit float, which lets them be compared as text. "Hourly pay" comes back as nine
        // characters because the control takes no more, although its 24 bytes would hold it.
        const char* want;
    } cases[] = {
        {1584, "183.5", "struct.unpack_from('<f', r, 0)[0]", "183.5"},
        {1618, "12.25", "struct.unpack_from('<f', r, 28)[0]", "12.25"},
        {1877, "-90", "struct.unpack_from('<i', r, 392)[0]", "-90"},
        {1875, "1.5", "struct.unpack_from('<f', r, 4)[0]", "1.5"},
        {1876, "2", "struct.unpack_from('<f', r, 8)[0]", "2.0"},
        {1587, "2.5", "struct.unpack_from('<f', r, 16)[0]", "2.5"},
        {1591, "3", "struct.unpack_from('<f', r, 12)[0]", "3.0"},
        {1586, "4", "struct.unpack_from('<f', r, 20)[0]", "4.0"},
        {1592, "1000", "struct.unpack_from('<H', r, 396)[0]", "1000"},
        {1619, "31", "struct.unpack_from('<I', r, 452)[0]", "31"},
        {1626, "500", "struct.unpack_from('<f', r, 40)[0]", "500.0"},
        {1604, "1800", "struct.unpack_from('<I', r, 456)[0]", "1800"},
        {1605, "7", "struct.unpack_from('<I', r, 460)[0]", "7"},
        {1628, "60", "struct.unpack_from('<f', r, 36)[0]", "60.0"},
        {1629, "80", "struct.unpack_from('<f', r, 44)[0]", "80.0"},
        {1630, "2", "struct.unpack_from('<f', r, 100)[0]", "2.0"},
        {1631, "321", "struct.unpack_from('<f', r, 412)[0]", "321.0"},
        {1632, "654", "struct.unpack_from('<f', r, 416)[0]", "654.0"},
        {1606, "1.25", "struct.unpack_from('<9f', r, 52)[0]", "1.25"},
        {1614, "9.75", "struct.unpack_from('<9f', r, 52)[8]", "9.75"},
        {1594, "Hourly pay", "r[104:128].decode('utf-16-le').rstrip(chr(0))", "Hourly pa"},
        {1602, "Times", "r[296:320].decode('utf-16-le').rstrip(chr(0))", "Times"},
    };
    for (const Case& c : cases)
        child<QLineEdit>(s, c.control)->setText(QString::fromUtf8(c.text));
    child<QDateEdit>(s, 1675)->setDate(QDate(1990, 7, 4));
    child<QDateEdit>(s, 1676)->setDate(QDate(2015, 3, 2));
    child<QDateEdit>(s, 1677)->setDate(QDate(2030, 12, 31));
    // The ids do not follow the order of the fields: 2087 is the second time in the record. The
    // times are stored as minutes, 11:30 as 690 and 19:45 as 1185.
    child<QTimeEdit>(s, 2084)->setTime(QTime(11, 30));
    child<QTimeEdit>(s, 2087)->setTime(QTime(13, 0));
    child<QTimeEdit>(s, 2085)->setTime(QTime(18, 15));
    child<QTimeEdit>(s, 2086)->setTime(QTime(19, 45));
    child<QComboBox>(s, 1889)->setCurrentIndex(12);
    child<QComboBox>(s, 1890)->setCurrentIndex(49);
    s.OnOK();
    EXPECT_TRUE(f.boxes.boxes().empty());
    for (const Case& c : cases)
        EXPECT_EQ(salary(2, c.expr), std::string(c.want) + "\n") << c.control;
    // A date is a 16-bit year, low byte first, then month and day: 223 + 7 * 256 = 2015, then 3
    // and 2. Control 1675 is the first one set above but the last in the record.
    EXPECT_EQ(salary(2, "list(r[400:412])"), "[223, 7, 3, 2, 238, 7, 12, 31, 198, 7, 7, 4]\n");
    EXPECT_EQ(salary(2, "struct.unpack_from('<4I', r, 464)"), "(690, 780, 1095, 1185)\n");
    // Each grade is stored as its list position in a single byte, not as the amount shown.
    EXPECT_EQ(salary(2, "(r[398], r[399])"), "(12, 49)\n");
    // The English template lacks the bank fields: empty texts are stored there.
    EXPECT_EQ(salary(2, "r[344:392] == bytes(48)"), "True\n");
    EXPECT_EQ(child<QComboBox>(s, 1889)->currentText(), " 27600");
    shot(s, "attendance-salary.png");
}

TEST_F(PayrollDialogs, InvalidDatesAreRepairedAndStored)
{
    // One date has year 0 and the other month 13 and day 40; both must turn into 2001-01-01.
    patchSalary(0, "struct.pack_into('<HBB', b, o + 400, 0, 5, 5)\nstruct.pack_into('<HBB', b, o + 408, 1980, 13, 40)");
    CDlgSalary s(f.app, f.stores);
    EXPECT_EQ(child<QDateEdit>(s, 1676)->date(), QDate(2001, 1, 1));
    EXPECT_EQ(child<QDateEdit>(s, 1675)->date(), QDate(2001, 1, 1));
    // Opening stores user 0's record as shown.
    EXPECT_EQ(salary(0, "r[400:404].hex(), r[408:412].hex()"), "d1070101 d1070101\n");
}

TEST_F(PayrollDialogs, RefusedFieldsStoreNothing)
{
    CDlgSalary s(f.app, f.stores);
    child<QLineEdit>(s, 1584)->setText("77");
    // One above the limit of 31. The valid 77 typed before it must not be stored either, since a
    // save writes the whole record or nothing.
    child<QLineEdit>(s, 1619)->setText("32");
    s.OnOK();
    ASSERT_EQ(f.boxes.boxes().size(), 1u);
    EXPECT_EQ(f.boxes.boxes()[0].text, "Please enter an integer between 0 and 31.");
    EXPECT_EQ(salary(0, "struct.unpack_from('<f', r, 0)[0], struct.unpack_from('<I', r, 452)[0]"), "0.0 30\n");
    child<QLineEdit>(s, 1619)->setText("31");
    child<QLineEdit>(s, 1592)->setText("abc");
    s.OnOK();
    EXPECT_EQ(f.boxes.boxes().size(), 2u);
    // One above the limit; the first test stores 1000 in this field.
    child<QLineEdit>(s, 1592)->setText("1001");
    s.OnOK();
    EXPECT_EQ(f.boxes.boxes().size(), 3u);
    child<QLineEdit>(s, 1592)->setText("45");
    s.OnOK();
    EXPECT_EQ(f.boxes.boxes().size(), 3u);
    // The 77 typed at the start has stayed in its control through three refusals and is stored
    // with the rest.
    EXPECT_EQ(salary(0, "struct.unpack_from('<f', r, 0)[0], struct.unpack_from('<I', r, 452)[0], struct.unpack_from('<H', r, 396)[0]"),
              "77.0 31 45\n");
}

TEST_F(PayrollDialogs, CopyPasteAndGradesWithoutAnEntry)
{
    // 77 lies outside the list of 50 grades, so the combo can only show no selection, index -1.
    // The byte must survive saving, as -1 cut to one byte would become 255.
    patchSalary(5, "b[o + 398] = 77\nb[o + 399] = 3\nstruct.pack_into('<f', b, o, 250.5)");
    CDlgSalary s(f.app, f.stores);
    s.OnSelectUser(5);
    EXPECT_EQ(child<QComboBox>(s, 1889)->currentIndex(), -1);
    child<QLineEdit>(s, 1630)->setText("1");
    s.OnCopy();
    // Copying also stores the record: the 1.0 just typed is already in the file.
    EXPECT_EQ(salary(5, "r[398], r[399], struct.unpack_from('<f', r, 100)[0]"), "77 3 1.0\n");  // kept, never 0xFF
    s.OnSelectUser(9);
    s.OnPaste();
    // Pasting writes to user 9's record at once, without OnOK. All 492 bytes are compared, so the
    // grade without an entry has to travel too.
    EXPECT_EQ(f.python("r = open(os.path.join(d, 'Default.sal'), 'rb').read()\nprint(r[5 * 492:6 * 492] == r[9 * 492:10 * 492])"),
              "True\n");
    // Picking a grade replaces the kept value.
    s.OnSelectUser(5);
    child<QComboBox>(s, 1889)->setCurrentIndex(0);
    s.OnOK();
    EXPECT_EQ(salary(5, "r[398]"), "0\n");
    // Switching away drops unsaved edits.
    child<QLineEdit>(s, 1584)->setText("999");
    s.OnSelectUser(4);
    s.OnSelectUser(5);
    // 250.5 comes from the patch at the start. The detour through user 4 makes the dialog read
    // user 5's record again.
    EXPECT_EQ(child<QLineEdit>(s, 1584)->text(), "250.5");
}

TEST_F(PayrollDialogs, TheUserListStopsAtTheSalaryFilesRecords)
{
    coreState(f.app).modes.userCapacity = 60000;  // more users than salary records
    CDlgSalary s(f.app, f.stores);
    // The smaller of the two limits wins, so no user can be picked whose record would lie past the
    // end of the file.
    EXPECT_EQ(s.userCombo()->count(), 50000);
}

TEST_F(PayrollDialogs, AFailedSalaryWriteIsTold)
{
    CDlgSalary s(f.app, f.stores);
    // Removed after the dialog has loaded its record, so only the write can fail. Saving must not
    // create a new file holding a single record.
    std::filesystem::remove(f.data("Default.sal"));
    s.OnOK();
    ASSERT_EQ(f.boxes.boxes().size(), 1u);
    EXPECT_TRUE(f.boxes.boxes()[0].text.contains("Default.sal"));
    EXPECT_FALSE(std::filesystem::exists(f.data("Default.sal")));
}

TEST_F(PayrollDialogs, InsuranceGradesAreWholeNumbers)
{
    f.python("p = os.path.join(d, 'InsuRate.dat')\nb = bytearray(open(p, 'rb').read())\n"
             "struct.pack_into('<f', b, 0, 15840.75)\nopen(p, 'wb').write(b)");
    const std::string before = f.bytes("InsuRate.dat");
    {
        CDlgInsuranceRate d(f.stores);
        // The fraction is dropped, not rounded: 15840.75 would round to 15841.
        EXPECT_EQ(d.grade(0)->text(), "15840");
        EXPECT_EQ(d.grade(49)->text(), "147900");
        EXPECT_EQ(d.grade(0)->maxLength(), 9);
        d.grade(3)->setText("99");
        d.reject();
    }
    EXPECT_EQ(f.bytes("InsuRate.dat"), before);
    CDlgInsuranceRate d(f.stores);
    d.grade(1)->clear();
    d.grade(2)->setText("123456789");
    shot(d, "attendance-insurance-rates.png");
    d.accept();
    // Accepting writes every grade as shown, so the unedited first one loses its .75. The cleared
    // field becomes 0. 123456789 becomes 123456792 because a 32-bit float of that size moves in
    // steps of 8. 18300 shows that the 99 from the rejected dialog is gone.
    EXPECT_EQ(f.python("print(struct.unpack_from('<4f', open(os.path.join(d, 'InsuRate.dat'), 'rb').read(), 0))"),
              "(15840.0, 0.0, 123456792.0, 18300.0)\n");
}

TEST_F(PayrollDialogs, SystemParametersOpenTheGradesEditor)
{
    AttendanceUiSubsystem sub;
    // The stores are bound to the application first, and the editor service has to be registered
    // before CSystemPara is built, so that its button finds an editor to open.
    sub.stores().bind(f.app);
    sub.attach(f.app, f.app.modes());
    sub.provideServices(f.app, f.app.services());
    sub.loadData(f.app);
    ASSERT_NE(f.app.services().get<InsuranceRateEditor>(), nullptr);
    CSystemPara para(f.app);
    QPushButton* button = para.findChild<QPushButton*>("1927");
    ASSERT_TRUE(button && button->isEnabled());
    // Must be set up before the click, which does not return until the modal dialog closes. The
    // callback closes it with accept(), and that writes the file.
    clienttest::onNextModal([](QWidget* w) {
        ASSERT_EQ(w->objectName(), "1713");
        w->findChild<QLineEdit*>("1946")->setText("150000");
        static_cast<QDialog*>(w)->accept();
    });
    button->click();
    // Offset 196 is 49 * 4, the last of the 50 four-byte grades.
    EXPECT_EQ(f.python("print(struct.unpack_from('<f', open(os.path.join(d, 'InsuRate.dat'), 'rb').read(), 196)[0])"),
              "150000.0\n");
}
