#pragma once
// The application's own commands: the two floor-plan commands and the commands that open the
// event and report documents in one of the eight view modes. Each report command records the
// wanted view mode in the application object, brings an open document of that mode (and file)
// to the front, or opens one; the event document reads the requested mode when it is made.
// The documents and the file dialog come through small interfaces, so the logic runs without
// a display.
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class CClientApp;

// The open documents of the main window and the two document kinds.
class DocumentWindows {
public:
    enum class Kind { FloorPlan, EventList };
    struct Entry {
        Kind kind;
        QString path;
        int mode = 0;  // view mode of an event document
    };
    virtual ~DocumentWindows() = default;
    virtual std::vector<Entry> documents() = 0;
    virtual void activate(size_t index) = 0;
    // Through the document's own close (it may ask to save first).
    virtual void close(size_t index) = 0;
    virtual void openEvent(const QString& path, int viewMode) = 0;
    // An empty path makes a new, empty plan.
    virtual void openPlan(const QString& path) = 0;
};

// What an open-file dialog is asked with.
struct FileQuestion {
    QString defaultExt;  // "pic"
    QString fileName;    // "*.pic"
    QString filter;      // as the command gives it: "Floor plane layout(*.pic)||)"
    QString startFolder;
};

class AppCommands {
public:
    using AskFile = std::function<std::optional<QString>(const FileQuestion&)>;

    AppCommands(CClientApp& app, DocumentWindows& docs, AskFile askFile);

    // The steps the subsystems add to these commands, by command: for Transactions, a modal
    // dialog asked before the stored day opens in SQL mode (its answer is not looked at); for
    // Month Report, the report itself, run after the requested view mode is set to 2.
    void setStep(uint32_t command, std::function<void()> step) { m_steps[command] = std::move(step); }

    // Runs the command; false when it is not one of these.
    bool run(uint32_t id);
    static bool handles(uint32_t id);

    void OnNewGraphic();
    void OnOpenGraphic();
    void OnTransactions();
    void OnDailyReport();
    void OnMonthReport();
    void OnSumReport();
    void OnMultiDayView();
    void OnRecordSearch();
    void OnUserStatus();
    void OnInsuranceReport();

    // A dialog filter of "text|pattern|...||" pieces as a file chooser takes it: one entry per
    // text, the pattern from the parentheses when the pattern piece is missing.
    static QString chooserFilter(const QString& filter);
    // Two paths name the same document: same file when both exist, else the same clean path.
    static bool sameDocument(const QString& a, const QString& b);
    // The day file the stored date names (YearStr, MonthStr, DayStr) in the server folder.
    static QString storedDayFile();

private:
    std::optional<QString> ask(const QString& ext, const QString& filter, const QString& folder);
    // Brings the first event document of the mode (and path, when given) to the front.
    bool activateEvent(int mode, const QString* path);
    void openOrActivate(int mode, const QString& path);
    void dayFileCommand(int mode, bool filterDialog);
    void folderReport(int mode, const QString& folder, bool changeDirectory);

    CClientApp& m_app;
    DocumentWindows& m_docs;
    AskFile m_ask;
    std::map<uint32_t, std::function<void()>> m_steps;
};
