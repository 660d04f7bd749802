#pragma once
// The list view of an event or report window: the columns of the document's mode, the load
// that fills them, and in mode 0 the live tail: a 200 ms timer that takes the new events that
// have arrived (up to a budget per tick), decodes each into a row, plays its sound, runs its
// reactions, hands attendance punches to the exporter and watches the operator's idleness
// (minimise after WaitHiding seconds, restore on the next event).
#include "monitor/ui/EventListModel.h"

#include "monitor/CMsgDoc.h"
#include "monitor/CachedUserDirectory.h"
#include "monitor/DoorCount.h"
#include "monitor/EventDecoder.h"
#include "monitor/EventLogReader.h"
#include "monitor/LiveServices.h"

#include "core/ui/CommandTarget.h"

#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
struct LogFont;
class XlsxWorkbook;
}  // namespace platform
class CClientApp;
class CJsonClient;
class CMsgView;
class ServiceTable;
class QLabel;
class QPainter;
class QPrinter;
class QTimer;

// The main window as the live tail sees it: its minimised flags, minimise and restore, the
// cursor, the alert pop-up and the floor-plan windows.
class MonitorHost {
public:
    virtual ~MonitorHost() = default;
    virtual bool minimized() = 0;
    virtual bool loggedOutByMinimise() = 0;
    virtual void clearLoggedOutByMinimise() = 0;
    virtual void minimise() = 0;
    virtual void restore() = 0;
    virtual QPoint cursor() = 0;
    virtual void showAlert(const QString& title, const QString& text, const QString& soundPath) = 0;
    // The event-list windows of the main frame (this one among them); opening one sets the
    // application's mode hint to its mode.
    virtual std::vector<CMsgView*> listViews() { return {}; }
    virtual void activateView(CMsgView*) {}
    virtual void closeView(CMsgView*) {}
    virtual bool openList(const QString&, int) { return false; }
    // A window of the frame by its title's string id (10290 the user editor, 10300 the
    // camera window), or null.
    virtual QWidget* findWindow(uint32_t) { return nullptr; }
    virtual void runFrameCommand(uint32_t) {}
    // Whether the operator logged in may use a command (right and level).
    virtual bool allowed(uint32_t) { return true; }
};

// What the view works with: the document, the record store, the neighbours' services.
struct MonitorEnv {
    EventLogReader::Store store;
    DecoderContext decoder;  // query and marks are the document's
    AreaNodeTable* nodes = nullptr;
    EventSoundOutput* sound = nullptr;
    EventReactionRunner* reactions = nullptr;
    AttendanceExportFactory* exporter = nullptr;
    ReportRowBuilders* rows = nullptr;
    FloorPlanWindows* plans = nullptr;
    MonitorHost* host = nullptr;
    ServiceTable* services = nullptr;  // the other subsystems' dialogs
    CJsonClient* link = nullptr;       // the server link for controller frames
    QString soundFolder;
    // The application's values (a test gives its own).
    static MonitorEnv fromApp(CClientApp& app, MonitorHost* host);
};

class CMsgView : public QTableView, public CommandTarget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 200;
    // What one tick of the live tail may take: at most this many records, and no further record
    // once this much time has gone (the first record is always taken). A busy site's morning
    // rush is taken within a tick or two, while the window still answers the operator between.
    static constexpr int kTickRecords = 2000;
    static constexpr int kTickBudgetMs = 100;
    // A painted page that lacks a user reads the users of this many pages below it too. In SQL
    // mode each read is a prepared statement (three round trips to the server whatever its size),
    // so paging down through new users asks once a dozen pages.
    static constexpr int kUserPagesAhead = 12;

    CMsgView(MonitorEnv env, std::unique_ptr<CMsgDoc> doc, QWidget* parent = nullptr);
    ~CMsgView() override;

    CMsgDoc& document() { return *m_doc; }
    EventListModel& list() { return *m_model; }
    const MonitorEnv& env() const { return m_env; }
    // What an empty report list says over its rows (what it covered, what fills it); empty
    // while the list has rows or is no such report.
    QString emptyHint() const;

    // Set-up once: font, columns, load, the timer in mode 0.
    void OnInitialUpdate();
    void InsertColumns();
    // Each column as wide as the list font needs for its width and at least its heading.
    void fitColumnWidths();
    void LoadDay();
    // The month list's rows as the user's sheet of the month report's workbook; the list was
    // filled for that user by its own load. False when the sheet is refused (the operator is
    // told) or the list is not a month list.
    bool LoadDay(int user, platform::XlsxWorkbook& book);
    // A record decoded into a row (when the filters let it through); a live record's reactions
    // may write into it.
    void DecodeEventRecord(EventRecord::Bytes& record, uint64_t position, bool live);
    void PlayEventSound(int kind, const QString& fileName, bool viaAlert, const QString& alertText,
                        const QString& timeText);
    // Shows the floor plan of that path, opening it when needed (at most five plan windows).
    int ActivateLayout(const QString& layoutName, uint16_t popFlags);

    // The font all event lists share: UserFont.dat of the data folder when there is one, else
    // the first list's own font; kept for the run.
    static void resetSharedFont();
    static bool sharedFontLoaded();

    // Commands of the list while it is the current window.
    std::optional<bool> commandEnabled(uint32_t id) override;
    bool handleCommand(uint32_t id) override;
    void OnFont();
    void OnOptions();
    void OnPreviousDay() { stepDay(-1); }
    void OnNextDay() { stepDay(+1); }
    void OnReflashDaily();
    // A store editor closed: the reports computed from the stores are shown again; a day's
    // event list keeps its rows and shows them with the current names (refreshNames), and its
    // live tail goes on from where it was.
    void updateDocument() override;
    // A store editor closed: the rows show the users' current names again (the frame calls
    // it when the user, department or door editors close).
    void refreshNames();
    void OnMonitorFormat();
    // The list's rows to an xlsx workbook or a fixed-width text file.
    void SaveListToFile();
    // The day files of a date range, each day's list to a text file in the data folder.
    void ConvertFilesToText();
    // Double-clicks on a row (the mouse handlers hit-test and call these).
    void OnLButtonDblClk(int row);
    void OnRButtonDblClk(int row);
    // The user's record to a controller (frame 0x33); 1 sent or skipped, else the failed
    // send's result.
    int SendControllerCommand(int area, int node, int address, UserDirectory::Record record);
    // Printing: the standard print (mode 2: every open month report after one dialog), the
    // preview, and the parts of a job.
    void OnFilePrint();
    void OnFilePrintPreview();
    bool OnPreparePrinting(QPrinter& printer);
    // Renders every page of the job to the printer; the number of pages.
    int PrintTo(QPrinter& printer);
    void DrawPageFrame(QPainter& p, int bandTop);
    int pageCount() const { return m_pageCount; }
    int rowsPerPage() const { return m_rowsPerPage; }
    bool printCancelled() const { return m_printCancelled; }
    // Where a report printed without a dialog writes when the chosen printer was a file: the
    // first job's name with "-2", "-3", ... before its extension.
    static QString directOutputName(const QString& first, int n);

    // The day files the last day step looked for, in order.
    const QStringList& triedPaths() const { return m_triedPaths; }
    QString dutyFilePath() const;
    // The shared list font of every event list.
    static void setSharedFont(const platform::LogFont& font);

    // One tick of the live tail (the timer calls it; tests call it with an injected clock).
    // The list of today takes the records that arrived since the last tick; once the day has
    // passed it takes what its day file still held at the first tick of the new day and then
    // no more.
    void EventTimerProc();
    uint64_t resumePosition() const { return m_position; }
    int idleCountdown() const { return m_countdown; }
    size_t pendingExports() const { return m_pending.size(); }
    bool timerActive() const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    // Looks up the users of the rows about to be painted together, then paints.
    void paintEvent(QPaintEvent* e) override;
    // Rows take the height of the list's font whenever the font changes.
    void changeEvent(QEvent* e) override;
    // Holds back the deletion of this view or a window around it while a tick runs (a
    // confirmation dialog's loop may let the frame close the day's window).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitRowHeight();
    void stepDay(int direction);
    void stepUser(int direction);
    void editDutyRow(int row);
    void eventRowToEditor(int row);
    void applySharedFont();
    // Mode 0 and 4 rows; `taken` (a live list's reload) ends the day's rows at the tail's
    // position and leaves the position where it is.
    void loadEvents(int mode, std::optional<uint64_t> taken);
    void loadAttendance(int mode);
    void appendTextRows(std::vector<QStringList>& rows);
    void updateEmptyHint();
    void liveAfterRow(int row, EventRecord::Bytes& record, bool live);
    bool isToday() const;
    // The new records of the tick, within the budget; whether any was taken, and whether the
    // reader found no more.
    bool takeNewRecords(bool& toTheEnd);
    // A live tail over the whole of the document's day, from the start.
    std::unique_ptr<EventLogReader> newTail();
    void handOff();
    void countDoor(const uint8_t* record);
    void saveDoorCounts();
    void rebuildDecoder();
    // The users of rows first..last not decoded yet, read from the store in one batch, with
    // those of the next kUserPagesAhead pages when the rows lack one.
    void lookUpUsersOfRows(int first, int last);

    MonitorEnv m_env;
    std::unique_ptr<CMsgDoc> m_doc;
    EventListModel* m_model;
    std::unique_ptr<EventDecoder> m_decoder;
    CachedUserDirectory m_userCache;
    QTimer* m_timer;
    uint64_t m_position = 0;
    int64_t m_nextRow = 0;
    int m_separators = 0;
    bool m_loaded = false;
    QLabel* m_emptyHint = nullptr;
    bool m_inTick = false;
    // The live tail's reader, kept between ticks with its day file open (made again for
    // another day), whether the list was live on its day at the last tick, and a count of
    // loads (a load during a tick's dialog ends that tick's taking).
    std::unique_ptr<EventLogReader> m_tail;
    bool m_dayWasLive = false;
    unsigned m_loads = 0;
    std::vector<QPointer<QObject>> m_heldDeletes;
    // The counting doors' passages taken since the last save, by count file, and the file
    // whose failed save the operator was last told of.
    std::map<QString, DoorCounts> m_doorCounts;
    QString m_doorCountUntold;
    int m_countdown = 0;
    QPoint m_lastCursor;
    std::deque<EventRecord::Bytes> m_pending;
    QStringList m_triedPaths;
    // Print metrics (0.01 inch units, y up from the page's top band).
    int m_printedRows = 0, m_rowsPerPage = 1, m_pageCount = 1, m_currentPage = 0;
    int m_printRowHeight = 1, m_pageHeight = 0, m_pageWidth = 0, m_printedColumns = 0;
    // Decodes the records of a day file read in blocks (beforeFirst runs before its first
    // record), at most `limit` of them when it is not negative; the number of whole records
    // read, -1 when the file does not open.
    qint64 readDayFile(const QString& path, const std::function<void()>& beforeFirst, qint64 limit = -1);
    std::vector<int> m_printWidths;
    double m_printScale = 1.0;  // columns wider than the page are scaled down with their text
    bool m_printCancelled = false, m_printDirectly = false;
    double m_unit = 1;  // device pixels per 0.01 inch
    double m_originY = 0;
    bool m_reload = false;
};
