/*
 * Drives a real COXBitmapButton in a shown window and checks its text, images, toggle states,
 * disabling, drop-down and animation. Most tests share a fixture that puts one button on a host
 * widget; the drop-down test builds its own parent, because that parent has to answer the
 * notification. Input is sent as Qt events, and results are read from the button's getters, from
 * signal counts or from a grab compared pixel by pixel with the image expected for that state.
 * Object names hold the numeric control ids by which a parent finds its buttons, so they must be
 * set before a lookup or a notification.
 */
#include "widgets/COXBitmapButton.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "platform/gui/MessageEvent.h"

#include <QLabel>
#include <QShortcutEvent>
#include <QToolTip>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh host and button, so styles, states and images set in one test do not
// reach the next.
class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because Qt allows no widget before the application object exists.
        widgettest::app();
        host = std::make_unique<QWidget>();
        host->resize(160, 70);
        // The text up to the line break is the caption, the next line the tooltip.
        button = new COXBitmapButton(QStringLiteral("&Save\nSave the record"), host.get());
        // The control id: DDX_ToggleState looks the button up under the host by 1.
        button->setObjectName(QStringLiteral("1"));
        button->setGeometry(10, 10, 120, 48);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        host->activateWindow();
        // Keyboard focus takes effect only in an active window, and the Space key tests depend on
        // it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }
    // Where the image is drawn in the current state.
    QRect imageRect()
    {
        // The layout follows the current draw state, so ask while that state still holds: a
        // pressed button gives another rectangle than a released one.
        QRect b, i, t;
        button->CalcLayout(button->drawState(), button->rect(), b, i, t);
        return i;
    }
    // Counts opaque pixels of pm that differ from what the grab shows at rect.
    static int mismatches(const QImage& grab, const QRect& rect, const QPixmap& pm)
    {
        // ARGB32 holds colours not multiplied by alpha, so they can be compared directly with the
        // grab.
        const QImage src = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        int bad = 0, opaque = 0;
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x) {
                const QRgb s = src.pixel(x, y);
                // Partly transparent pixels are mixed with the background when drawn, so their
                // colour in the grab proves nothing.
                if (qAlpha(s) != 255)
                    continue;
                ++opaque;
                if ((grab.pixel(rect.x() + x, rect.y() + y) & 0xFFFFFF) != (s & 0xFFFFFF))
                    ++bad;
            }
        // -1 for an image without opaque pixels, so a check for 0 cannot pass when nothing was
        // compared.
        return opaque == 0 ? -1 : bad;
    }
    std::unique_ptr<QWidget> host;
    // Owned by host as its child; not to be deleted here.
    COXBitmapButton* button = nullptr;
};

}  // namespace

TEST_F(ButtonTest, CaptionAndToolTipShareTheText)
{
    EXPECT_EQ(button->GetText(), "&Save");
    EXPECT_EQ(button->GetToolTipText(), "Save the record");
    // Replaces the caption only; the tooltip part stays in the text.
    button->SetText(QStringLiteral("&Store"));
    EXPECT_EQ(button->text(), "&Store\nSave the record");
    // An empty tooltip takes the line break with it.
    button->SetToolTipText(QString());
    EXPECT_EQ(button->text(), "&Store");
    // Only the first two lines count; the third belongs to neither part.
    button->setText(QStringLiteral("A\nB\nC"));
    EXPECT_EQ(button->GetText(), "A");
    EXPECT_EQ(button->GetToolTipText(), "B");
    button->setText(QString());
    EXPECT_EQ(button->GetToolTipText(), "");

    EXPECT_EQ(COXBitmapButton::RemoveMnemonics("&Save"), "Save");
    // A doubled ampersand stands for one real one, a single one only marks the next letter, and
    // one at the very end is dropped.
    EXPECT_EQ(COXBitmapButton::RemoveMnemonics("Fish && &Chips"), "Fish & Chips");
    EXPECT_EQ(COXBitmapButton::RemoveMnemonics("End&"), "End");
    EXPECT_EQ(COXBitmapButton::RemoveMnemonics(""), "");
}

TEST_F(ButtonTest, ToolTipDoesNotWidenTheButton)
{
    // The same caption with and without a long tooltip: the same size in a layout.
    COXBitmapButton plain(QStringLiteral("&Save"));
    COXBitmapButton tipped(QStringLiteral("&Save\nSave the record of this user and prepare the download files"));
    ASSERT_TRUE(plain.LoadIcon(1065));
    ASSERT_TRUE(tipped.LoadIcon(1065));
    EXPECT_EQ(tipped.sizeHint(), plain.sizeHint());
    // The tooltip alone is wider than the whole button, so measuring the full text would fail
    // here.
    EXPECT_LT(tipped.sizeHint().width(), tipped.fontMetrics().horizontalAdvance(tipped.GetToolTipText()));
}

TEST_F(ButtonTest, CaptionMnemonicIsTheShortcut)
{
    // The caption's mnemonic is the shortcut; the tooltip part adds none.
    EXPECT_EQ(button->shortcut(), QKeySequence(QStringLiteral("Alt+S")));
}

TEST_F(ButtonTest, ImagesLoadByResourceId)
{
    EXPECT_FALSE(button->LoadIcon(999999));  // no such icon: no images at all
    EXPECT_EQ(button->imageCount(), 0);
    ASSERT_TRUE(button->LoadIcon(1032));
    EXPECT_EQ(button->GetImageSize(), QSize(32, 32));
    // Index 0 is the normal image, 1 the grey one and 2 the disabled one.
    ASSERT_EQ(button->imageCount(), 3);
    // Grey and disabled images are made for deep images too and never equal the normal one.
    EXPECT_NE(button->image(1).toImage(), button->image(0).toImage());
    EXPECT_NE(button->image(2).toImage(), button->image(0).toImage());
    const QImage grey = button->image(1).toImage();
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb p = grey.pixel(x, y);
            if (qAlpha(p) == 255) {
                ASSERT_EQ(qRed(p), qGreen(p));
                // The grey image is cut down to four levels, not a smooth scale.
                ASSERT_TRUE(qRed(p) == 0 || qRed(p) == 128 || qRed(p) == 192 || qRed(p) == 255);
            }
        }
    // With true as second argument the button also takes the size of its content.
    button->LoadIcon(1032, true);
    EXPECT_EQ(button->size(), button->CalcContentSize());
}

TEST_F(ButtonTest, GrabsShowTheImageOfEachLook)
{
    ASSERT_TRUE(button->LoadIcon(1032));
    QImage g = widgettest::grabAs(*button, "button-normal");
    EXPECT_EQ(mismatches(g, imageRect(), button->image(0)), 0);

    button->setDown(true);
    // Taken while the button is down; after setDown(false) the layout would give the unpressed
    // place.
    const QRect pressedRect = imageRect();
    g = widgettest::grabAs(*button, "button-pressed");
    button->setDown(false);
    // Pressing moves the image 2 pixels right and down but keeps the normal picture.
    EXPECT_EQ(pressedRect, imageRect().translated(2, 2));
    EXPECT_EQ(mismatches(g, pressedRect, button->image(0)), 0);

    button->EnableButton(false);
    g = widgettest::grabAs(*button, "button-disabled");
    EXPECT_EQ(mismatches(g, imageRect(), button->image(2)), 0);
    // The counter-check: the disabled look must differ from the normal image, or the line above
    // would prove little.
    EXPECT_GT(mismatches(g, imageRect(), button->image(0)), 0);
    button->EnableButton(true);

    button->SetTrackLook(true);
    g = widgettest::grabAs(*button, "button-track");
    // Without the mouse over it, a track-look button shows the grey image.
    EXPECT_EQ(mismatches(g, imageRect(), button->image(1)), 0);
    // Flat until hovered: the face colour right at the edge, where a bevel would draw its frame.
    EXPECT_EQ(QColor(g.pixel(0, 0)), button->palette().color(QPalette::Button));
    EXPECT_EQ(QColor(g.pixel(0, 24)), button->palette().color(QPalette::Button));
}

TEST_F(ButtonTest, ThreeStateToggleCyclesAndExchanges)
{
    button->SetStyleEx(COXBitmapButton::kStyleToggle | COXBitmapButton::kStyleThreeState);
    std::vector<int> seen;
    // Four clicks, so that the step from 2 back to 0 and the start of a second round are both
    // seen.
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
        // A value the exchange does not give, so an untouched variable would show up in the list.
        int v = -9;
        DDX_ToggleState(true, *button, v);
        seen.push_back(v);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));

    // Space toggles as well; a two-state toggle never becomes indeterminate.
    button->SetStyleEx(COXBitmapButton::kStyleToggle);
    // The clicks above left the button checked; the Space test has to start from 0.
    button->SetState(0);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(button->GetState(), COXBitmapButton::kStateChecked);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(button->GetState(), 0u);

    int v = 2;
    // False writes the value into the button, true reads it back. Here the button is found through
    // the host by its id; 2 stands for checked and indeterminate together.
    ASSERT_TRUE(DDX_ToggleState(false, host.get(), 1, v));
    EXPECT_EQ(button->GetState(), COXBitmapButton::kStateChecked | COXBitmapButton::kStateIndeterminate);
    v = 7;
    DDX_ToggleState(false, *button, v);
    // The value is passed by reference and corrected even when writing: 7 is no valid state, so
    // both it and the button become 0.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(button->GetState(), 0u);

    button->SetStyleEx(0);
    DDX_ToggleState(true, *button, v);
    // Reading a button without the toggle style gives -1, which none of the three states uses.
    EXPECT_EQ(v, -1);
    v = 1;
    DDX_ToggleState(false, *button, v);  // not a toggle: left alone
    EXPECT_EQ(button->GetState(), 0u);
    // No child has this id, so the exchange reports failure.
    EXPECT_FALSE(DDX_ToggleState(true, host.get(), 4242, v));
}

TEST_F(ButtonTest, PseudoDisabledButtonSwallowsInput)
{
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    button->SetHyperLook(true);  // turns pseudo-disable mode on and sets the link cursors
    EXPECT_TRUE(button->GetPseudoDisableMode());
    // Returns whether the button was enabled before the call, hence true here and false at the
    // next call below.
    EXPECT_EQ(button->EnableButton(false), true);
    // For Qt the widget stays enabled and goes on receiving the mouse; only the button's own flag
    // says disabled. That is why clicks and keys must be swallowed by the button itself.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->IsButtonEnabled());
    // Disabled in this mode, it also leaves the Tab order, and returns to it when enabled again.
    EXPECT_FALSE(button->focusPolicy() & Qt::TabFocus);
    QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(button->GetDisabledCursor(), 23461u);
    EXPECT_EQ(button->cursor().shape(), Qt::BitmapCursor);
    widgettest::grabAs(*host, "button-hyperlink-disabled");

    EXPECT_EQ(button->EnableButton(true), false);
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    // Leaving the mode gives the window the remembered state.
    button->EnableButton(false);
    button->SetPseudoDisableMode(false);
    EXPECT_FALSE(button->isEnabled());
}

namespace {
// A parent that may answer the drop-down notification itself.
class NotifyHost : public QWidget {
public:
    bool handle = false;
    int notified = 0;
    uint32_t lastCode = 0;
    int lastId = 0;

protected:
    bool event(QEvent* e) override
    {
        // The type has to be checked before the cast, since other events arrive here too and are
        // not NotifyEvent objects.
        if (e->type() == platform::messageEventType(platform::WM_NOTIFY)) {
            auto* n = static_cast<platform::NotifyEvent*>(e);
            ++notified;
            lastCode = n->code();
            lastId = n->controlId();
            // 1 tells the button that the parent has dealt with the drop-down, 0 leaves it to the
            // button.
            n->setResult(handle ? 1 : 0);
            return true;
        }
        return QWidget::event(e);
    }
};

// Replaces the real drop-down with a counter and notes the state at that moment, which could not
// be seen from outside after the click has returned.
class DropButton : public COXBitmapButton {
public:
    using COXBitmapButton::COXBitmapButton;
    int dropDowns = 0;
    uint32_t stateDuringDrop = 0;
    void OnDropDown() override
    {
        ++dropDowns;
        stateDuringDrop = GetState();
    }
};
}  // namespace

TEST(BitmapButton, DropDownAsksTheParentFirst)
{
    widgettest::app();
    // On the stack, with the button as its heap child: the parent deletes the button when the test
    // ends.
    NotifyHost parent;
    parent.resize(200, 60);
    auto* b = new DropButton(QStringLiteral("Menu"), &parent);
    b->setObjectName(QStringLiteral("1306"));
    b->SetStyleEx(COXBitmapButton::kStyleDropDown);
    b->SizeToContent();
    EXPECT_EQ(b->width(), b->CalcContentSize().width());
    EXPECT_EQ(b->GetDropDownSize(), QSize(b->GetArrowSize().width() + 2, 0));
    parent.show();
    QSignalSpy clicked(b, &QAbstractButton::clicked);

    QTest::mouseClick(b, Qt::LeftButton);  // unhandled: the button drops down itself
    EXPECT_EQ(parent.notified, 1);
    EXPECT_EQ(parent.lastCode, platform::kNotifyButtonDropDown);
    EXPECT_EQ(parent.lastId, 1306);
    EXPECT_EQ(b->dropDowns, 1);
    EXPECT_EQ(b->stateDuringDrop, COXBitmapButton::kStateChecked);  // drawn down while open
    EXPECT_EQ(b->GetState(), 0u);                                    // and up again after

    parent.handle = true;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(parent.notified, 2);
    // Still 1 from the first click: a parent that answers keeps OnDropDown from being called.
    EXPECT_EQ(b->dropDowns, 1);
    EXPECT_EQ(clicked.count(), 2);  // the click itself still arrives
    b->resize(90, 30);
    widgettest::grabAs(parent, "button-dropdown");
}

TEST_F(ButtonTest, TrackLookRaisesOnHoverAndShowsTheTooltip)
{
    ASSERT_TRUE(button->LoadIcon(1065));
    button->SetTrackLook(true);
    const QPoint inside = button->rect().center();
    // Sent by hand, so the test does not depend on where the real mouse pointer is. The three
    // points are the same spot in button, window and screen coordinates.
    QEnterEvent enter(inside, button->mapTo(host.get(), inside), button->mapToGlobal(inside));
    QCoreApplication::sendEvent(button, &enter);
    ASSERT_TRUE(button->mouseOver());
    const QImage g = widgettest::grabAs(*button, "button-track-hover");
    EXPECT_EQ(mismatches(g, imageRect(), button->image(0)), 0);  // the coloured image while hovered
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->mouseOver());

    // The tooltip part of the text shows only with the tooltip switched on.
    QHelpEvent help(QEvent::ToolTip, inside, button->mapToGlobal(inside));
    QCoreApplication::sendEvent(button, &help);
    EXPECT_FALSE(QToolTip::isVisible());
    button->SetToolTip(true);
    // The same event again: only the switch has changed, so the switch alone makes the tip appear.
    QCoreApplication::sendEvent(button, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Save the record");
    // The tooltip is shared by the whole application and would otherwise stay visible for later
    // tests.
    QToolTip::hideText();
}

TEST_F(ButtonTest, AnimationTakesThePlaceOfTheImage)
{
    ASSERT_TRUE(button->LoadIcon(1032));
    EXPECT_FALSE(button->LoadAvi(4711));  // no such clip: the icon stays
    EXPECT_EQ(button->imageCount(), 3);
    ASSERT_TRUE(button->LoadAvi(1373));
    // A loaded clip drops the three icon images; the two are not kept side by side.
    EXPECT_EQ(button->imageCount(), 0);
    EXPECT_EQ(button->GetImageSize(), QSize(26, 26));  // the clip's frame grown by 1 each side
    auto* clip = button->findChild<QLabel*>();
    ASSERT_NE(clip, nullptr);
    // Paints at once instead of waiting for the event loop, so the clip's label is in place for
    // the check below.
    button->repaint();
    // The image area includes the 1-pixel border, so the clip starts one pixel inside it.
    EXPECT_EQ(clip->pos(), imageRect().topLeft() + QPoint(1, 1));
    widgettest::grabAs(*button, "button-animation");
    button->RemoveImage();
    // The label must be gone on return: one merely marked for later deletion would still be found
    // as a child.
    EXPECT_EQ(button->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(button->GetImageSize(), QSize(0, 0));
}
