#pragma once
// What the access editors share: the application and its access store, the operator's right
// to write (level against the required level of the editor's row), the area/node table and
// the server link, and the way out: Exit and Escape tell the main frame, which destroys the
// window (a window opened without a frame deletes itself).
#include "access/AccessStore.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>

class AreaNodeTable;
class CClientApp;
class CJsonClient;

class AccessWindow : public QDialog {
    Q_OBJECT
public:
    AccessWindow(CClientApp& app, AccessStore& store, uint32_t templateId, uint32_t command, QWidget* frame);

    void reject() override;

protected:
    // True when the current operator's level reaches column 2 of the row.
    bool canWrite(int requiredLevelRow) const;
    QString areaName(int area) const;
    uint8_t nodeModel(int area, int node) const;
    CJsonClient* link() const;
    QString dataFolder() const { return m_store.dataFolder(); }

    CClientApp& m_app;
    AccessStore& m_store;
    const uint32_t m_template;

private:
    // The command that opened the editor: the frame knows it by that.
    uint32_t m_command;
    QPointer<QWidget> m_frame;
};
