#pragma once
// One symbol on a floor plan as the view shows it: the stored record, the live state, the
// state pictures ("<set>0.bmp" to "<set>5.bmp" under the pop-up graphics folder) and where
// the symbol and its label lie in the window.
#include "monitor/plan/PlanFile.h"
#include "monitor/plan/SymbolLink.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <memory>

class CTransDIB;
class QPainter;

class CPopIORec {
public:
    static constexpr int kMaxPictures = 6;

    CPopIORec();
    explicit CPopIORec(const plan::SymbolRecord& r);
    ~CPopIORec();
    CPopIORec(const CPopIORec&) = delete;
    CPopIORec& operator=(const CPopIORec&) = delete;

    plan::SymbolRecord rec;
    plan::SymbolRuntime rt;

    // Symbol rectangle from picture `index`'s size and the scale; the label's from its length.
    void Layout(int index, float sx, float sy, int charWidth, int charHeight);
    // Polls the state, then loads the pictures of the symbol's set; the number loaded.
    int LoadPictures(const QString& popGraFolder, plan::SymbolContext& ctx);
    void FreePictures();
    // The state picture (by kind, sub-kind and state), stretched into the symbol rectangle,
    // then the state text.
    void Draw(QPainter& dc);
    // The state text alone (an analog symbol's value as "%6.4f" at the label origin; the other
    // kinds show their state by picture only): what a printed plan shows of a symbol.
    void DrawState(QPainter& dc);
    // pixelsPerPoint > 0 sizes the label in the painter's units (a printer scaled to the
    // screen), else in points of the device.
    void DrawLabel(QPainter& dc, double pixelsPerPoint = 0);
    void DrawAllPictures(QPainter& dc);
    uint32_t PollState(plan::SymbolContext& ctx) { return plan::PollState(rec, rt, ctx); }
    uint32_t SendCommand(plan::SymbolContext& ctx, bool write, uint32_t commandId)
    {
        return plan::SendCommand(rec, rt, ctx, write, commandId);
    }

    QRect GetSymbolRect() const { return m_symbolRect; }
    QRect GetTextRect() const { return m_textRect; }
    int pictureCount() const { return m_count; }
    bool loaded() const { return m_loaded; }
    // The picture Draw chose last (tests).
    int lastPicture() const { return m_lastPicture; }
    // The drawing offset while dragged.
    QPoint dragOffset;
    bool selected = false;
    bool reloadPictures = false;

    // The folder of the set's pictures: "\" of stored names read as "/".
    static QString pictureBase(const QString& popGraFolder, const std::u16string& base);

private:
    int choose();
    std::array<std::unique_ptr<CTransDIB>, kMaxPictures> m_pics;
    int m_count = 0;
    int m_frame = 0;
    int m_lastPicture = -1;
    bool m_loaded = false;
    QRect m_symbolRect, m_textRect;
    QPoint m_labelOrigin;
};
