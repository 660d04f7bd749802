/*
 * A push button that carries a picture or an animation beside its caption and can act as a toggle,
 * a drop-down, a flat hover button or a link. Its settings live in one Impl record; painting takes
 * a layout from it and then draws face, image, text, arrow and focus mark in that order. A click
 * first steps the toggle state, then notifies the parent, and OnDropDown or OnToggle runs only if
 * the parent leaves the result at zero. Ask IsButtonEnabled for the enabled state, because in
 * pseudo-disable mode Qt still sees the widget as enabled.
 */
#include "widgets/COXBitmapButton.h"

#include "platform/gui/ColorRef.h"
#include "platform/gui/GuiResources.h"
#include "platform/gui/MessageEvent.h"
#include "platform/gui/StorePicture.h"
#include "widgets/ButtonImages.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QToolTip>

#include <optional>

using widgets::ButtonOffsets;

namespace {
// Width of the drop-down arrow glyph (the menu check-mark size of a standard desktop).
constexpr int kArrowGlyph = 12;
}  // namespace

// A still image and an animation exclude each other: loading one drops the other. The image list
// is either empty or holds exactly three entries, so an index below three is valid whenever the
// list is not empty.
struct COXBitmapButton::Impl {
    std::vector<QPixmap> images;  // 0 normal, 1 inactive, 2 disabled
    QLabel* animation = nullptr;
    // Child of the animation label, so deleting the label deletes the movie too. Both pointers
    // must be reset or replaced together.
    QMovie* movie = nullptr;
    // Set when a hover starts the movie and cleared when the mouse leaves. It stays set while the
    // movie rests on its last frame, which keeps one hover from starting a second pass.
    bool playing = false;
    uint32_t textColor = 0;
    bool toolTipOn = false;
    bool trackLook = false;
    // Kept up to date only while the track look is on or an animation is loaded; setHover returns
    // early otherwise.
    bool mouseOver = false;
    bool hyperLook = false;
    // An id is zero whenever its cursor is absent, also after a failed load.
    uint32_t normalCursorId = 0, disabledCursorId = 0;
    std::optional<QCursor> normalCursor, disabledCursor;
    bool pseudoDisable = false;
    // Has a meaning only while pseudoDisable is set; otherwise Qt's own enabled state counts.
    bool pseudoEnabled = true;
    // Whether Tab could reach the button when pseudo-disable mode was entered. Only then is the
    // Tab bit taken away and given back.
    bool hadTabStop = false;
    bool arrowSeparator = true;
    ButtonOffsets offsets;
    uint32_t styleEx = 0;
    uint32_t state = 0;
    uint32_t buttonStyle = 0;
};

COXBitmapButton::COXBitmapButton(QWidget* parent) : COXBitmapButton(QString(), parent) {}

COXBitmapButton::COXBitmapButton(const QString& windowText, QWidget* parent)
    : QPushButton(windowText, parent), d(std::make_unique<Impl>())
{
    // Makes Qt repaint the button when the mouse enters or leaves.
    setAttribute(Qt::WA_Hover);
    // Our own reaction comes first, so the parent's click handlers see the new toggle state.
    connect(this, &QAbstractButton::clicked, this, [this] { onClicked(); });
}

COXBitmapButton::~COXBitmapButton() = default;

// ---- images -------------------------------------------------------------------------------

int COXBitmapButton::imageCount() const { return int(d->images.size()); }

QPixmap COXBitmapButton::image(int index) const
{
    // An index out of range, or any index while no image is loaded, gives a null pixmap.
    return index >= 0 && index < imageCount() ? d->images[size_t(index)] : QPixmap();
}

// The palette is read when the image is made. A later palette change only repaints, so the stored
// disabled image keeps the colours it was built with.
static QImage disabledFrom(const QImage& img, const QPalette& pal, uint32_t transparent)
{
    return widgets::makeDisabledImage(img, pal.color(QPalette::Dark), pal.color(QPalette::Light), transparent);
}

// The old picture goes before the source is checked, so a null source leaves the button without
// any image and returns false. LoadAvi differs: there a failure keeps the old picture.
bool COXBitmapButton::LoadImage(const QImage& source, bool resize, uint32_t transparent)
{
    d->images.clear();
    if (d->animation) {
        d->movie->stop();
        // Takes the movie with it, as the movie is the label's child.
        delete d->animation;
        d->animation = nullptr;
        d->movie = nullptr;
    }
    d->playing = false;
    if (source.isNull()) {
        update();
        return false;
    }
    // This format stores one plain QRgb per pixel with colours not multiplied by alpha, which the
    // cast and the comparison below rely on.
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    if (transparent != kNoColor) {
        // The transparent colour becomes clear in every image made from this one.
        const QRgb key = platform::fromColorRef(transparent).rgb();
        // The pixel's alpha is forced to opaque before the comparison, because the key is opaque
        // as well. With a key of 0xFFFF00FF, a pixel 0x80FF00FF therefore matches and becomes 0,
        // fully clear.
        for (int y = 0; y < img.height(); ++y) {
            // The non-const scanLine detaches the pixels first, so the caller's image is not
            // changed even when the conversion shared its data.
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if ((line[x] | 0xFF000000u) == key)
                    line[x] = 0;
        }
    }
    // The order of the three pushes sets the indexes that imageIndexFor and the Set... methods
    // use. The two derived images are made from the already cleared copy, which is why no
    // transparent colour is passed on for the disabled one.
    d->images.push_back(QPixmap::fromImage(img));
    d->images.push_back(QPixmap::fromImage(widgets::makeInactiveImage(img)));
    d->images.push_back(QPixmap::fromImage(disabledFrom(img, palette(), kNoColor)));
    if (resize)
        SizeToContent();
    update();
    return true;
}

namespace {
// Only the width is asked for; zero or less means the system icon size. A positive cy then
// stretches the height alone, so cx 32 with cy 16 asks for a 32 pixel icon and squeezes it to 16
// high.
QPixmap iconAt(uint32_t id, int cx, int cy)
{
    QPixmap pm = platform::iconPixmap(id, cx > 0 ? cx : platform::kSystemIconSize);
    if (!pm.isNull() && cy > 0 && cy != pm.height())
        pm = pm.scaled(pm.width(), cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pm;
}

// A number without a matching resource gives a null pixmap, which LoadImage and replaceImage turn
// into a false result.
QPixmap bitmapAt(uint32_t id) { return QPixmap(QStringLiteral(":/icons/%1.png").arg(id)); }
}  // namespace

// Replaces one derived image; there must be a normal image to go with it.
static bool replaceImage(std::vector<QPixmap>& images, size_t index, const QPixmap& pm)
{
    // With nothing loaded, or with an animation in place of an image, the list is empty and every
    // index fails. On failure the entry that was there stays.
    if (pm.isNull() || images.size() <= index)
        return false;
    images[index] = pm;
    return true;
}

bool COXBitmapButton::LoadIcon(uint32_t id, bool resize, int cx, int cy)
{
    return LoadImage(iconAt(id, cx, cy).toImage(), resize);
}

bool COXBitmapButton::LoadBitmap(uint32_t id, bool resize, uint32_t transparent)
{
    // Bitmaps and icons share the image resources; a bitmap keeps its own size.
    return LoadImage(bitmapAt(id).toImage(), resize, transparent);
}

bool COXBitmapButton::SetInactiveIcon(uint32_t id, int cx, int cy)
{
    // The layout goes on using the size of the normal image, so a larger replacement is cut at the
    // right and bottom when drawn.
    const bool ok = replaceImage(d->images, 1, iconAt(id, cx, cy));
    update();
    return ok;
}

bool COXBitmapButton::SetDisabledIcon(uint32_t id, int cx, int cy)
{
    const bool ok = replaceImage(d->images, 2, iconAt(id, cx, cy));
    update();
    return ok;
}

bool COXBitmapButton::SetInactiveBitmap(uint32_t id)
{
    const bool ok = replaceImage(d->images, 1, bitmapAt(id));
    update();
    return ok;
}

bool COXBitmapButton::SetDisabledBitmap(uint32_t id)
{
    const bool ok = replaceImage(d->images, 2, bitmapAt(id));
    update();
    return ok;
}

bool COXBitmapButton::LoadAvi(uint32_t id, const QString& name, bool resize)
{
    // A non-empty name wins over the id.
    const QString path = name.isEmpty() ? platform::animationPath(id) : platform::animationPath(name);
    if (path.isEmpty())
        return false;  // the old image stays
    // The movie belongs to this method until it is given a parent below, so the failing path has
    // to delete it.
    auto* movie = platform::storefile::readAnimation(path);
    if (!movie->isValid()) {
        delete movie;
        return false;
    }
    // The old animation goes only now that the new movie has proved valid.
    if (d->animation) {
        d->movie->stop();
        delete d->animation;
    }
    d->playing = false;
    d->animation = new QLabel(this);
    // Clicks and hovering over the picture must reach the button, not the label lying on top of
    // it.
    d->animation->setAttribute(Qt::WA_TransparentForMouseEvents);
    d->animation->setAttribute(Qt::WA_TranslucentBackground);
    // setMovie does not take ownership, so the label is made the parent to tie the movie's
    // lifetime to its own.
    movie->setParent(d->animation);
    d->movie = movie;
    d->animation->setMovie(movie);
    // Loads the first frame without starting the movie, which gives the label a size and something
    // to show until the first hover.
    movie->jumpToFrame(0);
    d->animation->resize(movie->currentImage().size());
    // One pass per hover: stop on the last frame.
    connect(movie, &QMovie::frameChanged, d->animation, [this, movie](int frame) {
        // A movie of 10 frames is paused at frame 9. The label is the connection's context, so the
        // connection ends with it.
        if (d->movie == movie && d->playing && frame >= movie->frameCount() - 1)
            movie->setPaused(true);
    });
    d->animation->show();
    // GetImageSize, SizeToContent and DrawImage now follow the animation alone.
    d->images.clear();
    if (resize)
        SizeToContent();
    update();
    return true;
}

void COXBitmapButton::RemoveImage(bool resize)
{
    if (d->animation) {
        d->movie->stop();
        delete d->animation;
        d->animation = nullptr;
        d->movie = nullptr;
    }
    d->playing = false;
    d->images.clear();
    if (resize)
        SizeToContent();
    update();
}

QSize COXBitmapButton::GetImageSize() const
{
    // One spare pixel on each side: a 32 by 32 movie counts as 34 by 34, and paintEvent places the
    // label one pixel in from the corner.
    if (d->animation)
        return d->animation->size() + QSize(2, 2);
    if (!d->images.empty())
        return d->images[0].size();
    return QSize(0, 0);
}

// ---- text, font, colour, alignment -------------------------------------------------------

QString COXBitmapButton::GetText() const { return text().section(QLatin1Char('\n'), 0, 0); }

// The window text holds the caption and the tooltip parted by a newline: "Save\nWrite the file"
// gives "Write the file". Anything after a second newline is ignored.
QString COXBitmapButton::GetToolTipText() const { return text().section(QLatin1Char('\n'), 1, 1); }

void COXBitmapButton::SetText(const QString& caption)
{
    // Read first, because setText replaces caption and tooltip together. The new caption must hold
    // no newline, or its second line would be read back as the tooltip.
    const QString tip = GetToolTipText();
    setText(tip.isEmpty() ? caption : caption + QLatin1Char('\n') + tip);
    update();
}

void COXBitmapButton::SetToolTipText(const QString& tip)
{
    // An empty caption works too: the tip "Open" is stored as "\nOpen", and GetText still returns
    // an empty string.
    const QString caption = GetText();
    setText(tip.isEmpty() ? caption : caption + QLatin1Char('\n') + tip);
}

bool COXBitmapButton::SetToolTip(bool on)
{
    d->toolTipOn = on;
    if (!on)
        QToolTip::hideText();
    return true;
}

bool COXBitmapButton::GetToolTip() const { return d->toolTipOn; }

QFont COXBitmapButton::GetTextFont() const { return font(); }

void COXBitmapButton::SetTextFont(const QFont& f)
{
    if (f == font())
        return;
    setFont(f);
    update();
}

uint32_t COXBitmapButton::GetTextColor() const { return d->textColor; }

// This colour shows only in the ordinary look. DrawText uses palette colours for a disabled or
// indeterminate button, and black for a track-look button the mouse is not over; a link skips the
// disabled and the black case.
void COXBitmapButton::SetTextColor(uint32_t color)
{
    if (d->textColor == color)
        return;
    d->textColor = color;
    update();
}

uint32_t COXBitmapButton::GetButtonStyle() const { return d->buttonStyle; }

void COXBitmapButton::SetButtonStyle(uint32_t style)
{
    if (d->buttonStyle == style)
        return;
    d->buttonStyle = style;
    // The size hint depends on the style, so a surrounding layout has to ask for it again.
    updateGeometry();
    update();
}

uint32_t COXBitmapButton::GetHorizontalAlignment() const { return widgets::horizontalAlignment(d->buttonStyle); }

void COXBitmapButton::SetHorizontalAlignment(uint32_t align)
{
    // Only the horizontal bits are exchanged. Stray bits in align are masked off and the vertical
    // alignment and multiline bits survive.
    SetButtonStyle((d->buttonStyle & ~widgets::BS_HMASK) | (align & widgets::BS_HMASK));
}

uint32_t COXBitmapButton::GetVerticalAlignment() const { return widgets::verticalAlignment(d->buttonStyle); }

void COXBitmapButton::SetVerticalAlignment(uint32_t align)
{
    SetButtonStyle((d->buttonStyle & ~widgets::BS_VMASK) | (align & widgets::BS_VMASK));
}

// ---- looks and modes ---------------------------------------------------------------------

bool COXBitmapButton::SetTrackLook(bool on)
{
    if (d->trackLook != on) {
        d->trackLook = on;
        update();
    }
    return true;
}

bool COXBitmapButton::GetTrackLook() const { return d->trackLook; }

// Switching the look on also sets both link cursors and enters pseudo-disable mode. Switching it
// off clears the cursors, including ones set by the caller, but leaves the pseudo-disable mode as
// it is.
void COXBitmapButton::SetHyperLook(bool on)
{
    d->hyperLook = on;
    if (on) {
        SetDefaultCursor(kLinkCursor);
        SetDisabledCursor(kLinkDisabledCursor);
        SetPseudoDisableMode(true);
    } else {
        SetDefaultCursor(0);
        SetDisabledCursor(0);
    }
    // The face is no longer (or again) painted: the parent shows through.
    if (parentWidget())
        parentWidget()->update(geometry());
    update();
}

bool COXBitmapButton::GetHyperLook() const { return d->hyperLook; }

void COXBitmapButton::SetPseudoDisableMode(bool on)
{
    if (on) {
        if (d->pseudoDisable)
            return;
        // Must be read before setEnabled(true) overwrites it.
        const bool wasEnabled = isEnabled();
        d->hadTabStop = focusPolicy() & Qt::TabFocus;
        setEnabled(true);
        d->pseudoDisable = true;
        d->pseudoEnabled = true;  // the window's state now; EnableButton applies the remembered one
        // For a button that was disabled this flips pseudoEnabled from true to false, which drops
        // the Tab stop and sets the disabled cursor. For an enabled one the values already agree
        // and nothing happens.
        EnableButton(wasEnabled);
    } else {
        if (!d->pseudoDisable)
            return;
        // Cleared first, so that IsButtonEnabled and updateCursor go back to Qt's own state, which
        // then receives the remembered one.
        d->pseudoDisable = false;
        if (d->hadTabStop)
            setFocusPolicy(Qt::FocusPolicy(focusPolicy() | Qt::TabFocus));
        setEnabled(d->pseudoEnabled);
        updateCursor();
        update();
    }
}

bool COXBitmapButton::GetPseudoDisableMode() const { return d->pseudoDisable; }

// Returns the state before the call, in either mode.
bool COXBitmapButton::EnableButton(bool enable)
{
    const bool previous = IsButtonEnabled();
    if (!d->pseudoDisable) {
        setEnabled(enable);
        updateCursor();
        return previous;
    }
    if (d->pseudoEnabled != enable) {
        d->pseudoEnabled = enable;
        // Qt skips a really disabled widget when tabbing, but this one stays enabled for Qt, so
        // its Tab stop has to be removed and restored by hand.
        if (d->hadTabStop) {
            const int p = enable ? (focusPolicy() | Qt::TabFocus) : (focusPolicy() & ~Qt::TabFocus);
            setFocusPolicy(Qt::FocusPolicy(p));
        }
        // Once disabled, event() swallows the mouse release, so a button held at this moment would
        // stay down.
        if (!enable && isDown())
            setDown(false);
        updateCursor();
        update();
    }
    return previous;
}

bool COXBitmapButton::IsButtonEnabled() const { return d->pseudoDisable ? d->pseudoEnabled : isEnabled(); }

void COXBitmapButton::SetStyleEx(uint32_t style, bool redraw)
{
    if (d->styleEx == style)
        return;
    d->styleEx = style;
    // The drop-down bits change the width the content needs.
    updateGeometry();
    if (redraw)
        repaint();
}

uint32_t COXBitmapButton::GetStyleEx() const { return d->styleEx; }

// Sets the bits as given and tells the parent nothing; notifications come only from a click.
void COXBitmapButton::SetState(uint32_t state, bool redraw)
{
    if (d->state == state)
        return;
    d->state = state;
    if (redraw)
        repaint();
}

uint32_t COXBitmapButton::GetState() const { return d->state; }

void COXBitmapButton::SetDefaultCursor(uint32_t id)
{
    d->normalCursorId = id;
    // Id 0 or a failed load leaves no cursor of its own, and the id is then reported as 0.
    d->normalCursor = id ? platform::loadCursor(id) : std::nullopt;
    if (!d->normalCursor)
        d->normalCursorId = 0;
    updateCursor();
}

void COXBitmapButton::SetDisabledCursor(uint32_t id)
{
    d->disabledCursorId = id;
    d->disabledCursor = id ? platform::loadCursor(id) : std::nullopt;
    if (!d->disabledCursor)
        d->disabledCursorId = 0;
    updateCursor();
}

uint32_t COXBitmapButton::GetDefaultCursor() const { return d->normalCursorId; }
uint32_t COXBitmapButton::GetDisabledCursor() const { return d->disabledCursorId; }

// Has to run after each change of the enabled state or of either cursor. Without a cursor for the
// current state the button inherits its parent's.
void COXBitmapButton::updateCursor()
{
    const auto& c = IsButtonEnabled() ? d->normalCursor : d->disabledCursor;
    if (c)
        setCursor(*c);
    else
        unsetCursor();
}

bool COXBitmapButton::mouseOver() const { return d->mouseOver; }

const ButtonOffsets& COXBitmapButton::offsets() const { return d->offsets; }

QString COXBitmapButton::RemoveMnemonics(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Drops the ampersand and keeps the character after it unread, so "Save && E&xit" becomes
        // "Save & Exit". An ampersand at the very end is simply dropped.
        if (text[i] == QLatin1Char('&')) {
            if (++i >= text.size())
                break;
        }
        out += text[i];
    }
    return out;
}

// ---- geometry ----------------------------------------------------------------------------

widgets::TextMeasure COXBitmapButton::textMeasure() const
{
    // The font metrics are captured by value, so the function stays usable after this call but
    // keeps measuring with the font of that moment. A negative wrap asks for a single line;
    // otherwise it is the width to wrap at.
    return [fm = QFontMetrics(font())](const QString& t, int wrap) {
        if (wrap < 0)
            return fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, t);
        // The height of 1 << 20 leaves the wrapped text practically unlimited, and a wrap width of
        // 0 is raised to 1.
        return fm.boundingRect(QRect(0, 0, std::max(wrap, 1), 1 << 20), Qt::TextWordWrap | Qt::TextShowMnemonic, t)
            .size();
    };
}

QSize COXBitmapButton::GetArrowSize() const { return QSize(kArrowGlyph, kArrowGlyph); }

QSize COXBitmapButton::GetDropDownSize() const
{
    // The margin offset is subtracted, so a negative one widens the part. The height stays 0
    // because the part takes room only from the width.
    if ((d->styleEx & kStyleDropDown) && !(d->styleEx & kStyleNoArrow))
        return QSize(GetArrowSize().width() - d->offsets[ButtonOffsets::DropDownMarginX], 0);
    return QSize(0, 0);
}

QSize COXBitmapButton::CalcContentSize() const
{
    const int dd = GetDropDownSize().width();
    // The starting width for the text follows the button's present width, less the drop-down part
    // and adjusted by the margin offset for both sides. If nothing is left, 200 is used.
    int start = width() - dd + 2 * d->offsets[ButtonOffsets::TextMarginX];
    if (start <= 0)
        start = 200;
    return widgets::calcButtonContentSize(GetImageSize(), GetText(), d->buttonStyle, dd, start, textMeasure(),
                                          d->offsets);
}

void COXBitmapButton::SizeToContent()
{
    const QRect old = geometry();
    resize(CalcContentSize());
    // The old rectangle is included so that the parent also repaints the area a shrinking button
    // gives up.
    if (parentWidget())
        parentWidget()->update(old.united(geometry()));
}

QSize COXBitmapButton::sizeHint() const
{
    // In layouts the content size, but never smaller than an ordinary push button with the
    // caption alone: the tooltip after "\n" in the text is never shown on the button.
    ensurePolished();
    QStyleOptionButton opt;
    // This fills in the full window text, tooltip included, so the caption is put in its place
    // before the style measures.
    initStyleOption(&opt);
    const QString caption = GetText();
    opt.text = caption;
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, caption.isEmpty() ? QStringLiteral("XXXX") : caption);
    const QSize plain = style()->sizeFromContents(QStyle::CT_PushButton, &opt, text, this);
    // Each step keeps the larger value per dimension: a content size of 60 by 30 becomes 75 by 30
    // before the plain button's size is compared.
    return CalcContentSize().expandedTo(QSize(75, 23)).expandedTo(plain);
}

QSize COXBitmapButton::minimumSizeHint() const { return CalcContentSize(); }

void COXBitmapButton::CalcLayout(const DrawState& s, const QRect& rect, QRect& button, QRect& image, QRect& text) const
{
    widgets::ButtonLayoutInput in;
    in.size = rect.size();
    in.dropDownWidth = 0;  // already taken off by the caller
    in.image = GetImageSize();
    in.caption = GetText();
    in.style = d->buttonStyle;
    in.pressed = s.pressed;
    in.checked = (d->state & kStateChecked) != 0;
    in.hyperHover = s.enabled && d->hyperLook && s.hovered;
    const auto l = widgets::calcButtonLayout(in, textMeasure(), d->offsets);
    // The layout is computed from the origin and then moved to the given rectangle. A missing
    // image or text stays a null rectangle, which the drawing code tests for.
    button = l.button.translated(rect.topLeft());
    image = l.image.isNull() ? QRect() : l.image.translated(rect.topLeft());
    text = l.text.isNull() ? QRect() : l.text.translated(rect.topLeft());
}

// ---- drawing -----------------------------------------------------------------------------

COXBitmapButton::DrawState COXBitmapButton::drawState() const
{
    DrawState s;
    s.enabled = IsButtonEnabled();
    // A disabled button never counts as pressed, whatever Qt's down flag says.
    s.pressed = isDown() && s.enabled;
    s.focused = hasFocus();
    s.hovered = d->mouseOver;
    return s;
}

void COXBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const DrawState s = drawState();
    const QRect item = rect();
    const QSize dd = GetDropDownSize();
    // Image and text are laid out in the body only, while the face covers the whole item. With a
    // width of 100 and a drop-down part of 18, the body spans 0 to 81 and the arrow area starts at
    // 82.
    const QRect body = item.adjusted(0, 0, -dd.width(), -dd.height());
    QRect button, img, txt;
    CalcLayout(s, body, button, img, txt);
    DrawButton(p, s, item);
    DrawImage(p, s, img);
    DrawText(p, s, txt);
    if (dd.width() > 0)
        DrawArrow(p, s, QRect(body.right() + 1, item.top(), dd.width(), item.height()));
    if (s.focused)
        DrawFocusRectangle(p, s, item, img);
    if (d->animation) {
        const QPoint at = (img.isNull() ? body.topLeft() : img.topLeft()) + QPoint(1, 1);
        // Moved only when the position differs, since a move during painting causes another paint.
        if (d->animation->pos() != at)
            d->animation->move(at);
    }
}

void COXBitmapButton::DrawButton(QPainter& p, const DrawState& s, const QRect& rect)
{
    if (d->hyperLook)
        return;  // the parent's background shows through
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = rect;
    opt.features = QStyleOptionButton::None;
    if (isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    // initFrom sets some of these bits itself; they are cleared so that only the branches below
    // decide how the face looks.
    opt.state &= ~(QStyle::State_Sunken | QStyle::State_On | QStyle::State_Raised | QStyle::State_MouseOver);
    if (s.enabled)
        opt.state |= QStyle::State_Enabled;
    else
        opt.state &= ~QStyle::State_Enabled;
    if (s.focused)
        opt.state |= QStyle::State_HasFocus;
    const bool indeterminate = d->state & kStateIndeterminate;
    const bool checked = d->state & kStateChecked;
    // Tested before checked because toggleStep always sets the indeterminate bit together with the
    // checked bit. Both go before pressed, so a checked button looks the same while held down.
    if (indeterminate) {
        opt.state |= QStyle::State_Sunken;
    } else if (checked) {
        if ((d->trackLook && s.hovered) || (d->styleEx & kStyleDropDown))
            opt.state |= QStyle::State_Sunken;
        else
            opt.state |= QStyle::State_On;
    } else if (s.pressed) {
        opt.state |= QStyle::State_Sunken;
    } else if (d->trackLook && (!s.hovered || !s.enabled)) {
        // Flat until the mouse comes over.
        p.fillRect(rect, palette().color(QPalette::Button));
        return;
    } else {
        opt.state |= QStyle::State_Raised;
        if (d->trackLook && s.hovered)
            opt.state |= QStyle::State_MouseOver;
    }
    // Draws the bevel alone; caption and image follow in their own steps.
    style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
}

int COXBitmapButton::imageIndexFor(const DrawState& s) const
{
    // A link keeps its normal image when disabled or not hovered; only the indeterminate state
    // gives it the inactive one.
    int index = 0;
    if (!s.enabled && !d->hyperLook)
        index = 2;
    else if (d->trackLook && !d->hyperLook && !s.hovered && !s.pressed)
        index = 1;
    else if (d->state & kStateIndeterminate)
        index = 1;
    return index < imageCount() ? index : 0;
}

void COXBitmapButton::DrawImage(QPainter& p, const DrawState& s, const QRect& rect)
{
    // An animation is painted by its own label, not here.
    if (rect.isEmpty() || d->images.empty() || d->animation)
        return;
    const QPixmap& pm = d->images[size_t(imageIndexFor(s))];
    // A cut image area shows the image's top-left part, as a clipped draw would.
    p.drawPixmap(rect.topLeft(), pm, QRect(QPoint(0, 0), rect.size()));
}

void COXBitmapButton::DrawText(QPainter& p, const DrawState& s, const QRect& rect)
{
    const QString caption = GetText();
    if (caption.isEmpty() || rect.isEmpty())
        return;
    int flags = Qt::TextShowMnemonic | Qt::AlignVCenter;
    switch (GetHorizontalAlignment()) {
    case widgets::BS_LEFT: flags |= Qt::AlignLeft; break;
    case widgets::BS_RIGHT: flags |= Qt::AlignRight; break;
    default: flags |= Qt::AlignHCenter; break;
    }
    flags |= (d->buttonStyle & widgets::BS_MULTILINE) ? Qt::TextWordWrap : Qt::TextSingleLine;
    p.save();
    p.setFont(font());
    const QPalette& pal = palette();
    if (!s.enabled && !d->hyperLook) {
        // Embossed: highlight one pixel down-right under the shadow-coloured text.
        p.setPen(pal.color(QPalette::Light));
        p.drawText(rect.translated(1, 1), flags, caption);
        p.setPen(pal.color(QPalette::Dark));
    } else if (d->state & kStateIndeterminate) {
        p.setPen(pal.color(QPalette::Dark));
    } else if (d->trackLook && !s.hovered && !d->hyperLook) {
        p.setPen(Qt::black);
    } else {
        p.setPen(platform::fromColorRef(d->textColor));
    }
    p.drawText(rect, flags, caption);
    p.restore();
}

void COXBitmapButton::DrawArrow(QPainter& p, const DrawState& s, const QRect& area)
{
    if (d->styleEx & kStyleNoArrow)
        return;
    QRect r = area;
    // A negative offset turns into a positive inset and shortens the separator at both ends.
    const int inset = -d->offsets[ButtonOffsets::ArrowInsetY];
    if (d->arrowSeparator && (!d->trackLook || s.hovered)) {
        // A dark and a light line side by side look like a groove. They lie just left of the arrow
        // area: for an area starting at 82 they are at 79 and 80.
        const int x = r.left() - 3;
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(x, r.top() + inset, x, r.bottom() - inset);
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(x + 1, r.top() + inset, x + 1, r.bottom() - inset);
    }
    r.translate(-1, 0);
    // Follows the shift of a pressed or checked button, with pressed taking precedence.
    if (s.pressed)
        r.translate(d->offsets[ButtonOffsets::PressedShiftX], d->offsets[ButtonOffsets::PressedShiftY]);
    else if (d->state & kStateChecked)
        r.translate(d->offsets[ButtonOffsets::CheckedShiftX], d->offsets[ButtonOffsets::CheckedShiftY]);
    QStyleOption opt;
    opt.initFrom(this);
    const QSize g = GetArrowSize();
    opt.rect = QRect(r.center().x() - g.width() / 2 + 1, r.center().y() - g.height() / 2 + 1, g.width(), g.height());
    if (s.enabled)
        opt.state |= QStyle::State_Enabled;
    else
        opt.state &= ~QStyle::State_Enabled;
    opt.palette.setColor(QPalette::ButtonText, s.enabled ? QColor(Qt::black) : palette().color(QPalette::Dark));
    style()->drawPrimitive(
        (d->styleEx & kStyleAltArrow) ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowDown, &opt, &p, this);
}

void COXBitmapButton::DrawFocusRectangle(QPainter& p, const DrawState&, const QRect& item, const QRect& image)
{
    if (d->hyperLook && image.isNull()) {
        // A link without an image: a ring in the middle would cross the caption, so the
        // focus goes around the caption instead.
        QRect b, i, t;
        CalcLayout(drawState(), item, b, i, t);
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = t.adjusted(-2, -1, 2, 1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
        return;
    }
    if (d->hyperLook) {
        const QRect around = image;
        // The ring's size comes from the offsets alone and does not follow the image's; only its
        // centre does.
        const int w = d->offsets[ButtonOffsets::FocusEllipseX], h = d->offsets[ButtonOffsets::FocusEllipseY];
        p.save();
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRect(around.center().x() - w / 2, around.center().y() - h / 2, w, h));
        p.restore();
        return;
    }
    QStyleOptionFocusRect opt;
    opt.initFrom(this);
    // The offsets act outwards, so negative ones pull the frame inside: with -3 the left edge
    // moves 3 pixels right and the right edge 3 pixels left.
    opt.rect = item.adjusted(-d->offsets[ButtonOffsets::FocusInsetX], -d->offsets[ButtonOffsets::FocusInsetY],
                             d->offsets[ButtonOffsets::FocusInsetX], d->offsets[ButtonOffsets::FocusInsetY]);
    opt.backgroundColor = palette().color(QPalette::Button);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
}

// ---- behaviour ---------------------------------------------------------------------------

void COXBitmapButton::toggleStep()
{
    if (d->state & kStateChecked) {
        if ((d->styleEx & kStyleThreeState) && (d->styleEx & kStyleToggle)) {
            if (d->state & kStateIndeterminate)
                d->state = 0;
            else
                d->state = kStateChecked | kStateIndeterminate;
        } else {
            d->state = 0;
        }
    } else {
        d->state = kStateChecked;
    }
    // Painted at once rather than queued, so a click shows its new state before the parent's
    // handler runs.
    repaint();
}

void COXBitmapButton::onClicked()
{
    if (d->styleEx & (kStyleToggle | kStyleDropDown))
        toggleStep();
    NotifyParent();
}

void COXBitmapButton::NotifyParent()
{
    QWidget* parent = parentWidget();
    const int id = platform::controlIdOf(this);
    // Drop-down wins when both styles are set. For a plain drop-down, onClicked has taken the
    // state from 0 to checked, so it looks pressed while the parent or OnDropDown works, and the
    // last step returns it to 0.
    if (d->styleEx & kStyleDropDown) {
        platform::NotifyEvent e(this, id, platform::kNotifyButtonDropDown);
        if (parent)
            QCoreApplication::sendEvent(parent, &e);
        // Any result other than zero means the parent has dealt with it. Without a parent the
        // result is not filled in by anyone.
        if (e.result() == 0)
            OnDropDown();
        toggleStep();  // the drop-down part springs back up
    } else if (d->styleEx & kStyleToggle) {
        platform::NotifyEvent e(this, id, platform::kNotifyButtonToggle);
        if (parent)
            QCoreApplication::sendEvent(parent, &e);
        if (e.result() == 0)
            OnToggle();
    }
}

void COXBitmapButton::setHover(bool over)
{
    if (!(d->trackLook || d->animation))
        return;
    if (over == d->mouseOver)
        return;
    d->mouseOver = over;
    if (over && d->movie && !d->playing) {
        d->playing = true;
        // A movie paused on its last frame would only resume on start(); stopping it first makes
        // the pass begin at the first frame.
        d->movie->stop();
        d->movie->start();
    }
    // Lets the next hover start a new pass.
    if (!over)
        d->playing = false;
    // In the indeterminate state the face, image and text do not depend on the mouse, so no
    // repaint is asked for.
    if (d->trackLook && !(d->state & kStateIndeterminate))
        update();
}

void COXBitmapButton::enterEvent(QEnterEvent* e)
{
    if (IsButtonEnabled())
        setHover(true);
    QPushButton::enterEvent(e);
}

void COXBitmapButton::leaveEvent(QEvent* e)
{
    setHover(false);
    QPushButton::leaveEvent(e);
}

void COXBitmapButton::mouseReleaseEvent(QMouseEvent* e)
{
    // The clicked signal is sent inside this call, so the hover check is queued only after the
    // click handlers have returned.
    QPushButton::mouseReleaseEvent(e);
    // The release may have come after the mouse left; look again once things settle.
    platform::postMessage(this, platform::kMsgButtonHoverCheck);
}

void COXBitmapButton::changeEvent(QEvent* e)
{
    // Reached for real enabling and disabling, not for the pseudo mode, where EnableButton updates
    // the cursor itself.
    if (e->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            setHover(false);
        updateCursor();
    }
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        update();
    QPushButton::changeEvent(e);
}

// Enter, leave and tooltip events are left out on purpose of the list, so a pseudo-disabled button
// still shows its tooltip and notices the mouse leaving. Shortcut is in it, so the caption's
// mnemonic cannot click such a button.
static bool isInputEvent(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel: return true;
    default: return false;
    }
}

// Tab and Backtab still move the focus on, so a pseudo-disabled button never traps it.
static bool isFocusKey(QEvent* e)
{
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)
        return false;
    const int k = static_cast<QKeyEvent*>(e)->key();
    return k == Qt::Key_Tab || k == Qt::Key_Backtab;
}

bool COXBitmapButton::event(QEvent* e)
{
    if (d->pseudoDisable && !d->pseudoEnabled && isInputEvent(e->type()) && !isFocusKey(e)) {
        // Accepting keeps the event from travelling on to the parent.
        e->accept();
        return true;  // a pseudo-disabled button swallows input
    }
    if (e->type() == platform::messageEventType(platform::kMsgButtonHoverCheck)) {
        // underMouse is asked as well, because the pointer can be inside the rectangle while
        // another widget has the mouse.
        setHover(IsButtonEnabled() && rect().contains(mapFromGlobal(QCursor::pos())) && underMouse());
        return true;
    }
    // Handled fully here, so the tip comes from the window text and not from Qt's toolTip
    // property.
    if (e->type() == QEvent::ToolTip) {
        const QString tip = GetToolTipText();
        if (d->toolTipOn && !tip.isEmpty())
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), tip, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QPushButton::event(e);
}

// ---- data exchange -----------------------------------------------------------------------

void DDX_ToggleState(bool saveAndValidate, COXBitmapButton& button, int& value)
{
    const bool toggle = button.GetStyleEx() & COXBitmapButton::kStyleToggle;
    const uint32_t st = button.GetState();
    if (saveAndValidate) {
        if (!toggle)
            value = -1;
        else if (st & COXBitmapButton::kStateIndeterminate)
            value = 2;
        else
            value = (st & COXBitmapButton::kStateChecked) ? 1 : 0;
        return;
    }
    if (!toggle)
        return;
    if (value == 1) {
        button.SetState(COXBitmapButton::kStateChecked);
    } else if (value == 2) {
        button.SetState(COXBitmapButton::kStateChecked | COXBitmapButton::kStateIndeterminate);
    } else {
        // Any value other than 1 or 2 counts as unchecked and is corrected in the caller's
        // variable, so -1 comes back as 0.
        button.SetState(0);
        value = 0;
    }
}

bool DDX_ToggleState(bool saveAndValidate, QWidget* dialog, int controlId, int& value)
{
    // The button is found by its object name, which must be the control id in decimal: id 1001
    // looks for "1001". A null dialog or no match returns false and leaves value untouched.
    auto* b = dialog ? dialog->findChild<COXBitmapButton*>(QString::number(controlId)) : nullptr;
    if (!b)
        return false;
    DDX_ToggleState(saveAndValidate, *b, value);
    return true;
}
