#pragma once
// "Download To Controller": the operator chooses target controllers (kept in "Download.Map"
// between openings, one area and 32 nodes at a time) and sends them the clock, holidays, time
// zones, door groups, all users, or aliases with start dates, or all of these in one go. The
// engines run on this thread and report through DownloadDisplay; the four progress controls
// are repainted from those reports, so no other thread ever touches a widget.
#include "access/DownloadExchange.h"

#include <QDialog>

#include <array>
#include <cstdint>

class AccessStore;
class AreaNodeTable;
class CClientApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

class CDownload : public QDialog, public DownloadDisplay {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1018;
    static constexpr size_t kMapSize = 4160;
    static constexpr size_t kAreaBytes = 260;

    CDownload(CClientApp& app, AccessStore& store, QWidget* parent = nullptr);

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
    void reject() override;  // Exit and the window's close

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

    // DownloadDisplay: the current line and the upper bar.
    void setLine(const QString& text) override;
    void setRange(int low, int high) override;
    void setPos(int pos) override;
    void step() override;
    void log(int area, int node, const QString& text) override;

private:
    enum class Item { Clock, Holiday, TimeZone, DoorGroup, UserCard, Alias };
    void run(Item item);
    void repaintProgress(bool now = false);
    QString areaName(int area) const;
    uint8_t& node(int area, int n) { return m_targets[size_t(area) * kAreaBytes + size_t(n)]; }
    QString mapPath() const;

    CClientApp& m_app;
    AccessStore& m_store;
    AreaNodeTable* m_table;
    std::array<uint8_t, kMapSize> m_targets{};
    int m_area = 0;
    int m_page = 0;
    int m_pageShows = 0;
    bool m_completed = false;
    uint64_t m_lastPaint = 0;

    QComboBox* m_areaCombo;
    std::array<QCheckBox*, 32> m_boxes{};
    QCheckBox* m_verify;
    QLabel* m_current;
    QProgressBar* m_upper;
    QLabel* m_targetLine;
    QProgressBar* m_lower;
};
