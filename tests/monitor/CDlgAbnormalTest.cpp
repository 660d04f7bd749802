// "Abnormal Events Define": times shown and stored as minutes, a refused interval writes nothing.
#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/ui/CDlgAbnormal.h"

#include "platform/MessageService.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTimeEdit>

using namespace monitortest;

namespace {
// The dialog's controls carry their numeric id as object name. The id is added to the failure
// message when no child of type T has it.
template <class T>
T* control(QWidget& w, int id)
{
    T* c = w.findChild<T*>(QString::number(id));
    EXPECT_NE(nullptr, c) << id;
    return c;
}
}  // namespace

TEST(CDlgAbnormal, TimesAsMinutesAndARefusedIntervalWritesNothing)
{
    Site site;
    platform::ScriptedMessageService boxes;
    auto& r = platform::Registry::instance();
    // Stored before the dialog is built, which must show it as 08:30 (8 * 60 + 30 = 510).
    r.setInt("Settings", "EventZoneStr1", 510);
    {
        CDlgAbnormal dlg;
        EXPECT_EQ("Abnormal Events Define", dlg.windowTitle().toStdString());
        EXPECT_EQ("08:30", control<QTimeEdit>(dlg, 1566)->text().toStdString());
        EXPECT_EQ("00:00", control<QTimeEdit>(dlg, 1559)->text().toStdString());
        EXPECT_EQ("08:00", control<QTimeEdit>(dlg, 2092)->text().toStdString());  // 480 by default
        EXPECT_EQ("Invalid Card", control<QCheckBox>(dlg, 2070)->text().toStdString());
        EXPECT_FALSE(control<QCheckBox>(dlg, 2070)->isChecked());
        dlg.show();
        const QImage shot = dlg.grab().toImage();
        shot.save(QString::fromStdString((testsupport::artifactsDir() / "monitor_abnormal.png").string()));

        control<QTimeEdit>(dlg, 1566)->setTime(QTime(17, 5));
        control<QCheckBox>(dlg, 2075)->setChecked(true);
        // One above the highest interval allowed, entered together with two valid edits to show
        // that these aren't stored on their own.
        control<QLineEdit>(dlg, 2078)->setText("1441");
        dlg.accept();
        EXPECT_EQ("Please enter an integer between 0 and 1440.", boxes.lastText().toStdString());
        EXPECT_EQ(QDialog::Rejected, dlg.result());
        // Still the old value although the control now shows 17:05: the interval has to be checked
        // before the first write.
        EXPECT_EQ(510u, r.getInt("Settings", "EventZoneStr1").value_or(0));
        EXPECT_FALSE(r.contains("Settings", "EventChkForceOpen"));

        // The upper limit itself is accepted. The dialog kept the earlier edits, so this second
        // accept stores them too.
        control<QLineEdit>(dlg, 2078)->setText("1440");
        dlg.accept();
        EXPECT_EQ(QDialog::Accepted, dlg.result());
    }
    // 17:05 as minutes: 17 * 60 + 5 = 1025.
    EXPECT_EQ(1025u, r.getInt("Settings", "EventZoneStr1").value_or(0));
    EXPECT_EQ(1u, r.getInt("Settings", "EventChkForceOpen").value_or(0));
    EXPECT_EQ(1440u, r.getInt("Settings", "EventInterval").value_or(0));
    // 20:00 as minutes, from a setting this test doesn't edit: accepting stores more than the
    // changed controls.
    EXPECT_EQ(1200u, r.getInt("Settings", "EventInterEnd").value_or(0));

    // Cancel writes nothing.
    {
        CDlgAbnormal dlg;
        // Would be stored as 360 if rejecting the dialog wrote anything; the check below still
        // expects 1025.
        control<QTimeEdit>(dlg, 1566)->setTime(QTime(6, 0));
        dlg.reject();
    }
    EXPECT_EQ(1025u, r.getInt("Settings", "EventZoneStr1").value_or(0));
}
