#pragma once
// The guests inside the area: a list of the guests whose last entry has no exit yet, kept in
// step with "GuestSta.dat" as the live event list reports entries and exits; Detail writes the
// list with names to "Guest.txt" and opens it in the text editor.
#include "attendance/GuestStatus.h"
#include "attendance/ui/AttendanceWindow.h"
#include "core/contracts/AttendanceServices.h"

class QTreeWidget;
class QKeyEvent;

class CDlgGuest : public AttendanceWindow, public GuestTracker {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1718;
    CDlgGuest(CClientApp& app, QWidget* frame = nullptr);

    void MarkGuestEnter(int guest) override;
    void MarkGuestExit(int guest) override;
    void AddGuestRow(int guest);
    void RemoveGuestRow(int guest);
    void RefreshGuestList();
    void WriteGuestReport(int guest);
    void ShowGuestList();
    void PlaceWindow();

    QTreeWidget* list() const { return m_list; }
    const attendance::guests::GuestStatusFile& file() const { return m_file; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QString dataPath(const QString& name) const;
    QString usersFile() const;

    attendance::guests::GuestStatusFile m_file;
    QTreeWidget* m_list;
    QPointer<QWidget> m_owner;
};
