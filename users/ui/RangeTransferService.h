#pragma once
// The editor's Card Data range transfers and its alias and begin-date download, run on the
// user-interface thread with the editor's progress bar and the message service's questions.
#include "core/contracts/UserServices.h"

class AreaNodeTable;
class CClientApp;
class CJsonClient;
class CCardEdit;

class RangeTransferService : public CardRangeTransfers {
public:
    void attach(CClientApp* app) { m_app = app; }

    void transfer(QWidget* editor, const Choice& choice) override;
    void downloadAliasBeginDate(QWidget* editor, int user) override;

private:
    // Reader types 0-3 and 7-9 (through the reader pass-through, or type 9 directly).
    void readerTransfer(CJsonClient& link, const AreaNodeTable& table, CCardEdit* editor, const Choice& choice);
    // Types 4, 5 and 6: the controller keeps the users itself.
    void controllerTransfer(CJsonClient& link, const AreaNodeTable& table, CCardEdit* editor, const Choice& choice);

    CClientApp* m_app = nullptr;
};
