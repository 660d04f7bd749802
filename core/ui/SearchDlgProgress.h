#pragma once
// OpenServer's wait window: the widget library's SearchDlg, shown while the exchange runs.
// The exchange runs on a worker meanwhile, so the window thread keeps the clock and the live
// list going, and a Cancel button stops the exchange before its next request.
#include "core/OpenServer.h"
#include "core/ui/WindowWorker.h"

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
    OpenServerResult run(const std::function<OpenServerResult()>& exchange, std::function<void()> stop) override;
    // Any other work the operator waits for behind this window: the text shown, the job run
    // off the window thread, stop repeated while it runs once the operator cancels.
    void runWork(const QString& text, const std::function<void()>& job, std::function<void()> stop);
    SearchDlg* dialog() const;
    QPushButton* cancelButton() const;

    // For CJsonClient::setProgressFactory: a window on the UI thread, none elsewhere.
    static std::unique_ptr<OpenServerProgress> make();

private:
    void prepare();
    void show(const QString& text);

    // The worker posts its texts here, never to the window itself: the operator may close the
    // window (and so delete it) while the worker runs, and a QPointer is read safely only on
    // the thread that deletes its object. This one lives until the worker has been joined.
    std::unique_ptr<QObject> m_ui;
    QPointer<SearchDlg> m_dlg;
    QPointer<QPushButton> m_cancel;
    std::atomic<bool> m_cancelled{false};
    WindowWorker m_worker;
};
