#pragma once
// The modeless user editor: one user at a time, stepped by number, spin, list, card or reader;
// every field of the record edited and saved through the save rules; photo, clear, the
// anti-passback map, and the desk reader that enrols cards into consecutive users.
#include "core/contracts/DepartmentNames.h"
#include "users/CardReader.h"
#include "users/CardSideFiles.h"
#include "users/CardTools.h"
#include "users/DownloadTargets.h"
#include "users/DownloadWalk.h"
#include "users/UserDoorReport.h"
#include "users/UserRecord.h"
#include "users/UserSaveRules.h"

#include "core/Subsystem.h"

#include "platform/StoreFileGuard.h"

#include "widgets/COXItemTip.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class CClientApp;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPrinter;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class UserStore;

struct CardEditOptions {
    bool askServer = true;                    // ask the server for its information when opening
    std::optional<ReaderEntryPoints> reader;  // default: the application's reader library
};

class CCardEdit : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 30724;

    // frame: the main frame that is told when the editor closes (may be null).
    explicit CCardEdit(CClientApp& app, QWidget* frame = nullptr, CardEditOptions options = {});
    ~CCardEdit() override;

    void SelectUser(int address);
    int FindUserByCard(uint16_t siteCode, uint16_t cardCode);
    // Stores the card into the current user (refused when another user holds it), then
    // selects the next address (0 after the last).
    void StoreCardAndNext(uint16_t bits48, uint16_t bits32, uint16_t siteCode, uint16_t cardCode);
    // The current form into the current user; 1 saved, 0 refused or not stored.
    // `unlessChangedFrom`: the user as read before the editor showed it again; another station's
    // save since then is shown, not written over (-1 from the store, 0 here).
    int SaveCurrentUser(const UserRecord* unlessChangedFrom = nullptr);
    void RefreshUserList();
    void ShowUserNumber();
    void FlushDepartmentNames();
    void ClearCurrentUser();

    static bool ContainsNoCase(const QString& find, const QString& in);

    // The card text file: export of the configured range (no path: a save dialog asks) and
    // import of a file into the store.
    void ExportCardText(const QString& path = QString());
    void ImportCardText(const QString& path);
    // QR codes of the current user's card: the picture (1 written, 0 the text cannot be
    // encoded), the mail of it, its print on one page.
    // written (when given) gets the picture's bytes as they were put in its file.
    int BuildQrImage(int address, const QString& text, const QString& prefix, QByteArray* written = nullptr);
    QString qrImagePath(int address, const QString& prefix) const;
    void OnSendQrCode();
    void OnPrintQrCode();
    void PrintQrImage(const QString& picturePath, const QString& name);
    // The printer QR labels go to (a LabelPrinterSource service, else the default printer);
    // null when there is none.
    std::unique_ptr<QPrinter> labelPrinter();

    // The Tools Box (button 1083): its pop-up menu, and what each entry starts.
    void OnCardTool();
    void runCardTool(int command);
    enum CardTool {
        ToolCardSearch = 33035,
        ToolReadWrite = 33038,
        ToolCardCopy = 33036,
        ToolExport = 33040,
        ToolSaveAs = 33041,
        ToolAliasBegin = 33088,
        ToolImport = 33054,
        ToolFloor = 33057,
        ToolDoors = 33094,
        ToolDuplicates = 33095,
    };

    // Batch tools over the store (the range and fields from the card-field dialog).
    bool RunCardPara();
    void CopyCardFields();
    void SearchCards();
    void OnSearch();
    int CheckDuplicates(int count);
    void SaveUsersFileAs();
    void setCardPara(int start, int end, const cardtools::Fields& f)
    {
        m_paraStart = start, m_paraEnd = end, m_paraFields = f;
    }

    // "Available Door of User": the condition dialog, then "UserDoor.txt" in the text editor.
    void OnAvailableDoor();
    void WriteUserDoorReport(const UserDoorReportRequest& request);

    // Names typed but not stored yet go to their stores (before another writer reads them).
    void FlushPendingNames();
    void SaveRenamedDuties();
    // The name lists and the shown user again, after someone else changed the store.
    void ReloadAfterImport();

    // Downloads of the shown user (nothing is sent without the server link).
    int DownloadToTargets(bool silent);
    void DownloadCurrentUser();
    void OnDownload();
    int DownloadUser(int area, int node, int addr, bool silent);
    void DownloadUserName(int area, int node, bool beginFlag, bool silent);
    QString CompareUserWithController(int area, int node, int addr);
    void WriteDownloadLog(int area, int node, const QString& text);

    int currentAddress() const { return m_current; }
    int capacity() const { return m_capacity; }
    const UserRecord& currentRecord() const { return m_record; }
    bool locked() const;
    bool autoSaveCard() const;
    bool saved() const { return m_saved; }
    SiteTable& siteTable() { return m_site; }
    const DownloadTargets& downloadTargets() const { return m_targets; }
    bool readerRunning() const { return m_reader.running(); }
    // The form as it stands (what a save would take).
    CardForm form() const;

protected:
    void reject() override;
    void accept() override {}  // Enter does not close the editor
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UserStore store() const;
    SaveContext saveContext() const;
    void buildControls();
    void fillBoxes();
    // Both department lists read again (with their marks) and handed to the application.
    void loadDepartments();
    void fillList();
    void addListRow(int address, const UserRecord& r);
    void applyRights();
    void onUserTyped(const QString& text);
    void onSpin(int value);
    void onDepartmentChosen(int level, int index);
    void takeTypedNames();
    void showPhoto();
    void choosePhoto();
    void startUsbReader();
    void beep(int hz, int ms);
    QString cardText(const UserRecord& r) const;
    // The frames' engine over the application's link and table; null without them.
    std::unique_ptr<UserDownload> userDownload();

    CClientApp& m_app;
    QPointer<QWidget> m_frame;
    CardEditOptions m_options;
    int m_capacity = 0;
    bool m_abaNum = false;
    DownloadTargets m_targets;
    DownloadLog m_downloadLog{QString()};
    MessageQuestions m_questions;
    bool m_pendingDep1 = false, m_pendingDep2 = false, m_pendingDuty = false;
    bool m_saved = false;
    UserRecord m_record;
    SiteTable m_site;
    DepartmentNames m_dep1, m_dep2;
    platform::storefile::ReadMark m_depMark1, m_depMark2;  // of the files as this window read them
    QStringList m_duty;
    QStringList m_dutyRead;  // the names as this window read them
    AntiPassbackMap m_anti;
    int m_current = 0;
    int m_dep1Index = -1, m_dep2Index = -1, m_dutyIndex = -1;
    bool m_updating = false;
    bool m_keepList = false;  // a tool's result stays in the list while the fields refresh
    int m_paraStart = 0, m_paraEnd = 100;
    int m_hrdStart = 0, m_hrdEnd = 300, m_hrdType = -1;  // the Card Data dialog's last choice
    cardtools::Fields m_paraFields;
    CardReader m_reader;

    QLineEdit *m_user = nullptr, *m_name = nullptr, *m_pin = nullptr, *m_alias = nullptr, *m_employee = nullptr;
    QLineEdit *m_plate = nullptr, *m_citizen = nullptr, *m_tel1 = nullptr, *m_tel2 = nullptr, *m_address = nullptr;
    QLineEdit* m_searchText = nullptr;
    QLineEdit *m_email = nullptr, *m_site1093 = nullptr, *m_card1095 = nullptr;
    QSpinBox* m_spin = nullptr;
    QCheckBox *m_lock = nullptr, *m_autoSave = nullptr, *m_changeable = nullptr, *m_dateLimits = nullptr;
    QCheckBox *m_antiCheck = nullptr, *m_guard = nullptr, *m_justCard = nullptr, *m_justFinger = nullptr;
    QComboBox *m_mode = nullptr, *m_zone = nullptr, *m_level = nullptr, *m_group = nullptr;
    QComboBox *m_depBox1 = nullptr, *m_depBox2 = nullptr, *m_dutyBox = nullptr, *m_gender = nullptr;
    QDateEdit *m_begin = nullptr, *m_end = nullptr, *m_birthday = nullptr;
    QTreeWidget* m_list = nullptr;
    // The full text of a cut-off cell of the list, over the cell.
    std::unique_ptr<COXItemTip> m_itemTip;
    QProgressBar* m_progress = nullptr;
    QLabel *m_photo = nullptr, *m_count = nullptr;
};
