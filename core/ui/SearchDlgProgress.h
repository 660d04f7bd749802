#pragma once
// OpenServer's wait window: the widget library's SearchDlg, shown while the exchange runs.
#include "core/OpenServer.h"

#include <QPointer>

#include <memory>

class SearchDlg;

class SearchDlgProgress : public OpenServerProgress {
public:
    SearchDlgProgress();
    ~SearchDlgProgress() override;
    void setText(const QString& text) override;
    SearchDlg* dialog() const;

    // For CJsonClient::setProgressFactory: a window on the UI thread, none elsewhere.
    static std::unique_ptr<OpenServerProgress> make();

private:
    QPointer<SearchDlg> m_dlg;
};
