#pragma once
// The floor-plan view: the background stretched over the window, each symbol in its state,
// polled every 500 ms while the view has the keyboard focus. In editing mode symbols are
// dragged; in operating mode (from the first scan on) clicks send door and output commands.
#include "monitor/plan/ui/CClientDoc.h"

#include "monitor/plan/SymbolLink.h"

#include "core/ui/CommandTarget.h"

#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPrinter;

class CClientView : public QWidget, public CommandTarget {
    Q_OBJECT
public:
    static constexpr int kScanMs = 500;

    CClientView(std::unique_ptr<CClientDoc> doc, plan::SymbolContext ctx, QString popGraFolder,
                QWidget* parent = nullptr);
    ~CClientView() override;

    CClientDoc& document() { return *m_doc; }
    plan::SymbolContext& context() { return m_ctx; }

    void OnInitialUpdate();
    // "Graphic contents": the plan editor on this plan (edit runs it; none: the editor dialog).
    void OnGraphicContents();
    void OnPopIOScan();
    // "Clear All I/Os" asks first (the document's own command does not).
    void OnClearAllIOs();
    // "Save": an untitled plan is saved as a new file. False when not saved (cancelled or
    // not written; a write that fails says so).
    bool OnFileSave();
    // "Save As": the file chooser, then the plan is written there and takes its name.
    bool OnFileSaveAs();
    // Before the window closes: a changed plan asks whether to save it (Yes saves, No
    // discards, Cancel keeps the window). False keeps it open.
    bool SaveModified();
    // One pass of the scan timer.
    void scanPass();

    bool operating() const { return m_operating; }
    bool timerArmed() const { return m_timer.isActive(); }
    bool scanEnabled() const { return m_scanEnabled; }
    int blinkCounter() const { return m_blink; }
    float scaleX() const { return m_sx; }
    float scaleY() const { return m_sy; }
    // The door command menu: the command chosen at a point, 0 when dismissed (tests replace it).
    std::function<uint32_t(const QPoint& global)> chooseDoorCommand;
    // Runs the plan editor on the document; true when it ran (tests replace it).
    std::function<void(CClientDoc&)> runEditor;

    // Whether the operator may edit plans (the frame's level check; tests replace it).
    std::function<bool()> mayEdit;
    // The frame's commands while this plan is the current window: "Graphic contents" needs the
    // editing level, "POPIO Scan" an idle, enabled scan of a plan with symbols; the frame's
    // entries run them.
    std::optional<bool> commandEnabled(uint32_t id) override;
    // Print (after the print dialog), print directly (default printer) and the preview.
    bool handleCommand(uint32_t id) override;

    // Printing: the plan as the window shows it, at the rectangle last used on screen: the
    // background, each symbol's state picture and state text, the labels. False when
    // cancelled or not started (a printer that does not start says why).
    bool OnFilePrint(bool direct = false);
    void OnFilePrintPreview();
    bool PrintTo(QPrinter& printer);
    void OnPrint(QPainter& p, QPrinter& printer);
    QRect lastClientRect() const { return m_lastClient; }

    // Renders the plan as it is now (what paintEvent shows).
    QImage render();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    // The operator's command to a symbol: sent from a worker behind the wait window, so the
    // windows keep painting, the operator sees it on its way and may cancel it; a background
    // poll waiting on the server is broken off first, so the command never waits behind it.
    // The symbol's tunes and notices follow on this thread. False when cancelled.
    bool sendCommand(CPopIORec& s, uint32_t id);
    bool holds(const CPopIORec* s) const;
    void loadAllPictures();
    bool saveTo(const QString& path);
    void showTitle();
    void layoutAll(QPainter& p);
    std::unique_ptr<CClientDoc> m_doc;
    plan::SymbolContext m_ctx;
    QString m_popGra;
    QTimer m_timer;
    QLabel* m_silentNote = nullptr;  // shown while the server does not answer the polls
    bool m_scanEnabled = true;
    bool m_busy = false;
    bool m_operating = false;
    int m_blink = 0;
    float m_sx = 1.0f, m_sy = 1.0f;
    QPoint m_dragStart;
    QImage m_back;
    QRect m_lastClient;
};
