#pragma once
// OpenServer's wait window: the widget library's SearchDlg, shown while the exchange runs.
// The exchange runs on a worker meanwhile, so the window thread keeps the clock and the live
// list going, and a Cancel button stops the exchange before its next request.
#include "core/OpenServer.h"

#include <QPointer>

#include <atomic>
#include <memory>

class QPushButton;
class SearchDlg;

class SearchDlgProgress : public OpenServerProgress {
public:
    SearchDlgProgress();
    ~SearchDlgProgress() override;
    void setText(const QString& text) override;
    bool cancelled() const override { return m_cancelled; }
    OpenServerResult run(const std::function<OpenServerResult()>& exchange) override;
    SearchDlg* dialog() const;
    QPushButton* cancelButton() const;

    // For CJsonClient::setProgressFactory: a window on the UI thread, none elsewhere.
    static std::unique_ptr<OpenServerProgress> make();

private:
    QPointer<SearchDlg> m_dlg;
    QPointer<QPushButton> m_cancel;
    std::atomic<bool> m_cancelled{false};
};
