#pragma once
// "Reader Status Monitor and Modify": pick an area, a controller and one of its readers, read
// the door and arming state, arm, disarm, open and close; open or close every door of every
// on-line controller; send a timed free-door window to a range of controllers; rename a
// controller (the area's names go back to the server when the dialog closes). Modal. The door
// commands (the single door's, Open and Close All Online, the free-door Run) and the read of a
// controller's readers (at the opening, on choosing a controller or an area) run off the window
// thread, so the windows keep painting, and Cancel ends them within the exchange under way.
#include "access/DoorControl.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>

class CClientApp;
class QComboBox;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class WindowWorker;

class CDlgRdrDDC : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1695;

    CDlgRdrDDC(CClientApp& app, QWidget* parent = nullptr);
    ~CDlgRdrDDC() override;

    void OnReadStatus();
    void OnArming();
    void OnDisarm();
    void OnOpen();
    void OnClose();
    void OnOpenAllOnline();
    void OnCloseAllOnline();
    void OnRun();
    void OnSelectController(int index);
    void OnSelectArea(int index);
    // The controller list's edit field holds a typed name: it becomes the node's name.
    void OnRenameController(const QString& typed);
    void OnDestroy();
    // Exit and the window's close; during Open or Close All Online, once it has ended.
    void reject() override;
    // During Open or Close All Online: ends it within the exchange under way.
    void OnCancelWalk();

    void FillControllerList(int area);
    void ReadControllerStatus();

    int currentNode() const { return m_node; }

private:
    void readControls();
    void showStatus();
    int nodeOfItem(int item) const;
    bool skipOffline(int node, bool withArea);
    int groupPort(int model) const;
    void singleCommand(int action, uint32_t freq, uint32_t ms, int record);
    void allOnline(bool open, QPushButton* button, int record);
    // Runs a door command off the window thread, the controls locked but Cancel; false when
    // the operator cancelled it.
    bool offWindow(const std::function<void(WindowWorker&)>& job);
    // The same while the dialog is not in sight (its opening): behind a wait window with Cancel.
    void behindWaitWindow(const QString& text, const std::function<void()>& job);
    QString itemText(int node) const;

    CClientApp& m_app;
    std::unique_ptr<AreaNodeTable> m_ownTable;
    AreaNodeTable* m_nodes = nullptr;
    std::unique_ptr<DoorControl> m_control;
    int m_area = 0, m_node = 0, m_port = 1, m_from = 0, m_to = 0;
    std::array<uint8_t, 255> m_nodeOfItem{};
    std::array<int, 16> m_renamed{};
    WindowWorker* m_walk = nullptr;
    bool m_closeAfterWalk = false;
    int m_arming = 0, m_doorStatus = 0, m_openMode = 0;

    QComboBox* m_areas = nullptr;
    QComboBox* m_controllers = nullptr;
    QComboBox* m_readers = nullptr;
    QComboBox* m_rangeFrom = nullptr;
    QComboBox* m_rangeTo = nullptr;
    QRadioButton *m_disarmed = nullptr, *m_armed = nullptr, *m_closed = nullptr, *m_opened = nullptr,
                 *m_pulse = nullptr, *m_latch = nullptr;
    QTimeEdit *m_start = nullptr, *m_end = nullptr;
    QPushButton *m_read = nullptr, *m_arm = nullptr, *m_disarm = nullptr, *m_open = nullptr, *m_close = nullptr,
                *m_openAll = nullptr, *m_closeAll = nullptr, *m_run = nullptr, *m_cancelWalk = nullptr;
};
