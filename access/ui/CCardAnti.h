#pragma once
// "Anti-Pass Map": the anti-passback state of every user of one controller, read from it and
// shown 50 users at a time as three-state boxes, edited and written back user by user, reset,
// with the list of users inside and, for car-park controllers, each lot's counts. Modal.
#include "access/AntiPassMap.h"

#include <QDialog>

#include <array>

class CClientApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class CCardAnti : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1016;
    static constexpr int kPage = 50;

    CCardAnti(CClientApp& app, QWidget* parent = nullptr);

    void OnWrite();
    void OnReset();
    void OnRead();
    void OnSelectArea(int index);
    void OnSelectRange(int index);
    void OnSelectController(int index);
    void OnSelectLot(int index);

    AntiPassMap& map() { return m_map; }
    bool readDone() const { return m_readDone; }
    QCheckBox* box(int i) const { return m_boxes[size_t(i)]; }

private:
    bool ReadPage();
    QString unservedText() const;
    void ShowPage();
    void FillInsideList(int first, int last);
    void ShowCounts();
    AntiPassLink link();
    int first() const { return m_page * kPage; }

    CClientApp& m_app;
    AntiPassMap m_map;
    AntiPassLink::Config m_config;
    bool m_readDone = false;
    int m_area = 0, m_node = 1, m_page = 0, m_lot = 1;

    QComboBox* m_areas = nullptr;
    QComboBox* m_nodes = nullptr;
    QComboBox* m_range = nullptr;
    QComboBox* m_lots = nullptr;
    std::array<QCheckBox*, kPage> m_boxes{};
    QLabel* m_hint = nullptr;
    QLineEdit* m_inside = nullptr;
    QLabel* m_space = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_write = nullptr;
    QPushButton* m_reset = nullptr;
};
