// The database account dialog under the offscreen platform, and its account file.
#include "core/ui/CDlgOdbcConnector.h"
#include "core/OdbcAccountFile.h"
#include "tests/common/TestSupport.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace {

template <class T>
T* control(QWidget& dlg, int id)
{
    // The dialog's controls carry their numeric id, in decimal, as object name. The result is null
    // when no child of type T has that name.
    return dlg.findChild<T*>(QString::number(id));
}

QString path(const testsupport::TempDir& dir) { return QString::fromStdString((dir / "ODBC_Connection.dat").string()); }

}  // namespace

TEST(CDlgOdbcConnector, ShowsTheSelectedAccountAndKeepsTwentyNineCharacters)
{
    testsupport::TempDir dir;
    CDlgOdbcConnector dlg(path(dir));
    // Selected before the dialog is shown, so the fields are expected to hold the administrator
    // account.
    dlg.SetSelected(OdbcAccountFile::AdminAccount);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* name = control<QLineEdit>(dlg, CDlgOdbcConnector::IDC_NAME);
    auto* password = control<QLineEdit>(dlg, CDlgOdbcConnector::IDC_PASSWORD);
    ASSERT_TRUE(name && password);
    EXPECT_EQ(OdbcAccountFile::defaultAdminName(), name->text());
    EXPECT_EQ(OdbcAccountFile::defaultAdminPassword(), password->text());
    EXPECT_EQ(QLineEdit::Password, password->echoMode());
    EXPECT_EQ(res::dialogCaption(1755), dlg.windowTitle());
    EXPECT_EQ(res::controlText(1755, 2221), control<QLabel>(dlg, 2221)->text());

    // The Chinese part is set directly and the rest is typed, so both ways of filling the field
    // are covered. end(false) puts the cursor behind the text without selecting it, so the typed
    // characters are appended.
    name->setText(QString::fromUtf8("管理員 "));
    name->end(false);
    QTest::keyClicks(name, "O'Neil\\x");
    password->clear();
    // Typed key by key so that the field's length limit applies: of 40 characters 29 remain, as
    // the loaded file shows below.
    QTest::keyClicks(password, QString(40, u'p'));
    dlg.grab().save(QString::fromStdString((testsupport::artifactsDir() / "CDlgOdbcConnector.png").string()));
    QTest::mouseClick(control<QPushButton>(dlg, CDlgOdbcConnector::IDC_OK), Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dlg.result());
    ASSERT_TRUE(dlg.Save());

    // The 256-byte file loads back the same four texts.
    OdbcAccountFile back;
    // A separate object reads the file, so the texts compared come from disk and not from the
    // dialog's memory. The user account was not edited and must still have its defaults.
    ASSERT_TRUE(back.Load(path(dir)));
    EXPECT_EQ(QString::fromUtf8("管理員 O'Neil\\x"), back.Name(OdbcAccountFile::AdminAccount));
    EXPECT_EQ(QString(29, u'p'), back.Password(OdbcAccountFile::AdminAccount));
    EXPECT_EQ(OdbcAccountFile::defaultUserName(), back.Name(OdbcAccountFile::UserAccount));
    EXPECT_EQ(OdbcAccountFile::defaultUserPassword(), back.Password(OdbcAccountFile::UserAccount));
    struct stat st {};
    ASSERT_EQ(0, ::stat((dir / "ODBC_Connection.dat").c_str(), &st));
    EXPECT_EQ(256, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Scrambled: the password is not in the file as text.
    const std::string raw = testsupport::readFile(dir / "ODBC_Connection.dat");
    // Looks for the user account's password as two-byte characters: five letters with four zero
    // bytes between them, nine bytes in all. The length is passed because the search text would
    // otherwise end at its first zero byte.
    EXPECT_EQ(std::string::npos, raw.find("q\0e\0l\0m\0o", 0, 9));
}

TEST(CDlgOdbcConnector, CancelKeepsTheAccounts)
{
    testsupport::TempDir dir;
    CDlgOdbcConnector dlg(path(dir));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    control<QLineEdit>(dlg, CDlgOdbcConnector::IDC_NAME)->setText("other");
    QTest::mouseClick(control<QPushButton>(dlg, CDlgOdbcConnector::IDC_CANCEL), Qt::LeftButton);
    EXPECT_EQ(QDialog::Rejected, dlg.result());
    // The folder held no account file, so root is the default name, and the edit must not have
    // reached the accounts.
    EXPECT_EQ(QString("root"), dlg.Accounts().Name(OdbcAccountFile::UserAccount));
}

TEST(OdbcAccountFile, WronglySizedFilesGiveTheDefaults)
{
    testsupport::TempDir dir;
    OdbcAccountFile good;
    // Save() takes no path and writes to the one given here, so Load() has to come first even
    // though there is no file yet.
    good.Load(path(dir));
    // A name other than the default makes the checks below meaningful: if a file of the wrong size
    // were still read, operator would show up instead of root.
    good.SetName(OdbcAccountFile::UserAccount, "operator");
    ASSERT_TRUE(good.Save());
    const std::string bytes = testsupport::readFile(dir / "ODBC_Connection.dat");
    ASSERT_EQ(256u, bytes.size());
    // One byte short, one byte long and empty: 255, 257 and 0 bytes. Load() still returns true for
    // these, so its result does not tell stored accounts from defaults.
    for (const std::string& wrong : {bytes.substr(0, 255), bytes + "x", std::string()}) {
        testsupport::writeFile(dir / "ODBC_Connection.dat", wrong);
        OdbcAccountFile f;
        EXPECT_TRUE(f.Load(path(dir)));
        EXPECT_EQ(QString("root"), f.Name(OdbcAccountFile::UserAccount));
        EXPECT_EQ(QString("qelmo"), f.Password(OdbcAccountFile::UserAccount));
        EXPECT_EQ(QString("Kob_obsu1"), f.Name(OdbcAccountFile::AdminAccount));
        EXPECT_EQ(9, f.Password(OdbcAccountFile::AdminAccount).size());
    }
    // A missing file is created (empty) and gives the defaults; an unusable path fails.
    std::filesystem::remove(dir / "ODBC_Connection.dat");
    OdbcAccountFile fresh;
    EXPECT_TRUE(fresh.Load(path(dir)));
    EXPECT_TRUE(std::filesystem::exists(dir / "ODBC_Connection.dat"));
    OdbcAccountFile nowhere;
    // The folder does not exist, so the file cannot be created either. Load() reports that, but
    // the object still holds usable defaults.
    EXPECT_FALSE(nowhere.Load("/nonexistent/folder/ODBC_Connection.dat"));
    EXPECT_EQ(QString("root"), nowhere.Name(OdbcAccountFile::UserAccount));
    platform::ScriptedMessageService boxes;
    CDlgOdbcConnector dlg(nowhere);
    // The dialog takes over the account object whose path failed, so saving fails as well and
    // tells the user in exactly one box.
    EXPECT_FALSE(dlg.Save());
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(QString("Open ODBC User File"), boxes.boxes()[0].caption);
}
