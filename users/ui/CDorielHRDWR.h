#pragma once
// "150H/162H/167H Card Data" (template 1027): controller, reader, reader type, direction and
// user range of a transfer between the store and readers or controllers; OK asks the chosen
// controller for its reader's door number (or its information byte).
#include "core/contracts/UserServices.h"

#include <QDialog>

class AreaNodeTable;
class CJsonClient;
class QButtonGroup;
class QComboBox;
class QLineEdit;

class CDorielHRDWR : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1027;
    static const char* const kReaderTypes[10];

    // link and table may be null: then the query fails like an unanswered one.
    CDorielHRDWR(CJsonClient* link, const AreaNodeTable* table, int start, int end, int type,
                 QWidget* parent = nullptr);

    void accept() override;  // OnOK
    // The controller query; 1 answered, 0 cancelled.
    int FillControllerList();
    const CardRangeTransfers::Choice& choice() const { return m_choice; }

private:
    void onType(int type);

    CJsonClient* m_link;
    const AreaNodeTable* m_table;
    CardRangeTransfers::Choice m_choice;
    QComboBox *m_lan = nullptr, *m_node = nullptr, *m_reader = nullptr;
    QLineEdit *m_start = nullptr, *m_end = nullptr;
    QButtonGroup *m_direction = nullptr, *m_type = nullptr;
};
