#pragma once
// "Download To Controller": the operator chooses target controllers (kept in "Download.Map"
// between openings, one area and 32 nodes at a time) and sends them the clock, holidays, time
// zones, door groups, all users, or aliases with start dates, or all of these in one go. The
// engines run on a worker while this thread shows their progress a few times a second, so the
// windows keep painting; Cancel (or closing the dialog) ends the whole walk within the exchange
// under way, and a walk that did not do everything says what was done and what failed.
#include <QDialog>

#include <array>
#include <cstdint>
#include <vector>

class AccessStore;
class AreaNodeTable;
class CClientApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class WindowWorker;

class CDownload : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1018;
    static constexpr size_t kMapSize = 4160;
    static constexpr size_t kAreaBytes = 260;

    CDownload(CClientApp& app, AccessStore& store, QWidget* parent = nullptr);
    // Not shown when the operator cancelled the server's reload at its opening (Rejected).
    int exec() override;
    bool reloadCancelled() const { return m_reloadCancelled; }

    // Buttons.
    void OnClock();
    void OnHoliday();
    void OnTimeZone();
    void OnDoorGroup();
    void OnUserCard();
    void OnAliasStartDate();
    void OnAllItems();
    void OnPage(int page);
    void OnAllOnline();
    void OnDeselectAll();
    void OnAreaSelected(int area);
    void reject() override;  // Exit and the window's close; during a walk, after it ends
    // During a walk: ends it within the exchange under way.
    void OnCancelWalk();
    bool walking() const { return m_walking; }
    // What a walk shows, handed from its worker to this thread.
    struct Shown;

    void CollectTargets();
    void ShowTargetPage(int page);
    void SaveDownloadMap();

    // The user capacity served by model code; 0 for controllers passed over.
    static int userCapacityFor(int model, int serverUsers);

    const std::array<uint8_t, kMapSize>& targets() const { return m_targets; }
    int shownArea() const { return m_area; }
    int shownPage() const { return m_page; }
    int pageShows() const { return m_pageShows; }
    QCheckBox* nodeBox(int k) const { return m_boxes[size_t(k)]; }

private:
    enum class Item { Clock, Holiday, TimeZone, DoorGroup, UserCard, Alias };
    // What one item of a walk did, by controller (area << 8 | node).
    struct Outcome {
        Item item;
        std::vector<int> done, failed, notSent;
    };
    // Walks the chosen controllers for each item in turn; false when the operator cancelled.
    bool run(const std::vector<Item>& items, std::vector<Outcome>& outcomes);
    // Runs one button's walk; true when everything was done.
    bool runButton(Item item);
    void lockControls(bool locked);
    static QString itemName(Item item);
    static QString itemTitle(Item item);
    // "<title> cancelled." or "<title> finished with failures.", then what was done, what
    // failed and what was not sent.
    static QString walkReport(const QString& title, const std::vector<Outcome>& outcomes, bool cancelled);
    QString areaName(int area) const;
    uint8_t& node(int area, int n) { return m_targets[size_t(area) * kAreaBytes + size_t(n)]; }
    // Each area's "in use" byte of a map: set where the area is in use and a node of it chosen.
    void markAreas(uint8_t* targets) const;
    QString mapPath() const;

    CClientApp& m_app;
    AccessStore& m_store;
    AreaNodeTable* m_table;
    std::array<uint8_t, kMapSize> m_targets{};
    std::array<uint8_t, kMapSize> m_read{};  // the map as this window read it (or last saved it)
    bool m_mapRead = false;                  // the file held a map when read
    int m_area = 0;
    int m_page = 0;
    int m_pageShows = 0;
    bool m_walking = false;
    bool m_closeAfterWalk = false;
    WindowWorker* m_walk = nullptr;
    std::vector<std::pair<QWidget*, bool>> m_locked;

    QComboBox* m_areaCombo;
    std::array<QCheckBox*, 32> m_boxes{};
    QCheckBox* m_verify;
    QLabel* m_current;
    QProgressBar* m_upper;
    QLabel* m_targetLine;
    QProgressBar* m_lower;
    QPushButton* m_cancelWalk;
    bool m_reloadCancelled = false;
};
