// The report dialogs offscreen: what they show of the stored settings, what OK writes back
// and what Cancel leaves; a grab of each goes to the artifacts folder.
#include "attendance/reportui/CDlgTitle.h"

#include "platform/Registry.h"

#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using platform::Registry;
using namespace testsupport;

namespace {

template <class T>
T* control(QWidget& d, int id)
{
    T* w = d.findChild<T*>(QString::number(id));
    EXPECT_TRUE(w) << id;
    return w;
}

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
    ~Store() { Registry::setInstancePath(std::nullopt); }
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
        EXPECT_TRUE(control<QRadioButton>(dlg, 1697)->isChecked());  // "DD-MM-YYYY"
        EXPECT_EQ(control<QRadioButton>(dlg, 1697)->text(), "DD-MM-YYYY");
        EXPECT_TRUE(control<QRadioButton>(dlg, 1799)->isChecked());
        EXPECT_TRUE(control<QRadioButton>(dlg, 1690)->isChecked());
        EXPECT_EQ(control<QLineEdit>(dlg, 1934)->text(), "Monthly");
        EXPECT_FALSE(control<QCheckBox>(dlg, 1932)->isChecked());
        shoot(dlg, "report-title.png");
        // A title without its box: both stored as they are.
        control<QLineEdit>(dlg, 1933)->setText("Head office");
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
    r.setInt("Settings", "YYMMDD", 7);
    r.setInt("Settings", "HHMM", 3);
    r.setInt("Settings", "GREGORIAN", 2);
    {
        CDlgTitle dlg;
        for (int id = 1692; id <= 1697; ++id)
            EXPECT_FALSE(control<QRadioButton>(dlg, id)->isChecked()) << id;
        EXPECT_FALSE(control<QRadioButton>(dlg, 1798)->isChecked());
        shoot(dlg, "report-title-unknown-format.png");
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
        control<QCheckBox>(dlg, 1931)->setChecked(true);
        control<QLineEdit>(dlg, 1933)->setText("x");
        control<QRadioButton>(dlg, 1695)->click();
        QTest::mouseClick(control<QPushButton>(dlg, 2), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    for (const char* key : {"CheckLine1", "TitleLine1", "CheckLine2", "TitleLine2", "CheckTime", "YYMMDD", "HHMM",
                            "GREGORIAN"})
        EXPECT_FALSE(Registry::instance().contains("Settings", key)) << key;
}
