/*
 * Paints a vertical threshold slider in its own style and tracks the mouse to colour the thumb.
 * paintEvent draws, from back to front, a rounded background panel, then a sunken channel along
 * the thumb's path with a level bar for the live marker, then the thumb as nested rings. DrawPanel
 * and DrawRings build every shape from rounded rectangles that grow lighter inward. The marker
 * comes from SetCurrentValue and the bar's scale from SetRangeCopy, apart from the slider's own
 * value. mouseMoveEvent and leaveEvent pick the thumb colour the next paint uses, and a pressed
 * slider overrides it.
 */
#include "tool/ui/pro_slider_ctrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <qdrawutil.h>

#include <algorithm>

namespace {

constexpr int kBackgroundFirstStep = 5;
constexpr int kLevelFirstStep = 20;
constexpr int kRingStep = 10;
constexpr int kRingLightestComponent = 245;   // components above it stay as they are
constexpr double kCornerRadius = 1.0;         // corner ellipses of 2 by 2 pixels
constexpr int kChannelWidth = 4;
constexpr int kChannelWidening = 5;           // on each side, before the sunken edge
constexpr int kSunkenEdgeWidth = 2;
constexpr int kHotMarginAcross = 2;           // the hot area: thumb widened by 2 ...
constexpr int kHotMarginAlong = 2;            // ... and narrowed by 2 at top and bottom

int Lighter(int component, int step)
{
    // The sum is capped at 255, so (51, 51, 51) with step 5 gives (56, 56, 56), and 253 with step
    // 5 gives 255.
    return std::min(component + step, 255);
}

void DrawShape(QPainter& painter, QColor colour, const QRect& r)
{
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(r), kCornerRadius, kCornerRadius);
}

} // namespace

CProSliderCtrl::CProSliderCtrl(QWidget* parent) : QSlider(Qt::Vertical, parent)
{
    // Minimum at the top, and the arrow keys move the thumb the way they point.
    setInvertedAppearance(true);
    setInvertedControls(true);
    setTickPosition(QSlider::NoTicks);
    // Without mouse tracking, move events would come only while a button is held, and the thumb
    // could not turn hot on hover.
    setMouseTracking(true);
}

int CProSliderCtrl::SetCurrentValue(int value)
{
    const int previous = marker_;
    // The upper bound is kept from falling below the lower, as std::clamp requires; with a range
    // of 0 to 100, a value of 150 is held as 100.
    marker_ = std::clamp(value, minimum(), std::max(minimum(), maximum()));
    update();
    return previous;
}

void CProSliderCtrl::SetRangeCopy(int lower, int upper)
{
    rangeLower_ = lower;
    rangeUpper_ = upper;
    update();
}

QColor CProSliderCtrl::PanelColour(QColor colour, int step)
{
    return QColor(Lighter(colour.red(), step), Lighter(colour.green(), step), Lighter(colour.blue(), step));
}

QColor CProSliderCtrl::RingColour(QColor colour)
{
    // 245 becomes 255 and 250 stays 250, so no component passes 255.
    auto next = [](int c) { return c <= kRingLightestComponent ? Lighter(c, kRingStep) : c; };
    return QColor(next(colour.red()), next(colour.green()), next(colour.blue()));
}

QSize CProSliderCtrl::sizeHint() const
{
    return QSize(30, 200);
}

QRect CProSliderCtrl::ThumbRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

QRect CProSliderCtrl::ChannelRect() const
{
    // The path of the thumb's centre, as narrow as a trackbar's channel.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect thumb = ThumbRect();
    const int length = thumb.height();
    // With a groove 200 pixels high from y 0 and a thumb 20 high, the channel starts at 10 and is
    // 180 high, the span the thumb's centre covers; it is 4 wide, from one pixel left of the
    // thumb's centre.
    return QRect(thumb.center().x() - kChannelWidth / 2 + 1, groove.top() + length / 2, kChannelWidth,
                 std::max(0, groove.height() - length));
}

void CProSliderCtrl::DrawPanel(QPainter& painter, QColor colour, int firstStep, QRect r) const
{
    DrawShape(painter, colour, r);
    // The outline fills the whole rectangle in the given colour; the inner rectangle starts
    // lighter by firstStep and continues as rings.
    r.adjust(1, 1, -1, -1);
    colour = PanelColour(colour, firstStep);
    if (!r.isEmpty())
        DrawRings(painter, colour, r, false);
}

void CProSliderCtrl::DrawRings(QPainter& painter, QColor colour, QRect r, bool firstOnAllSides) const
{
    bool allSides = firstOnAllSides;
    while (!r.isEmpty()) {
        DrawShape(painter, colour, r);
        // Each ring loses one pixel at left and right, and at top and bottom only on the first
        // pass when firstOnAllSides is set; the width drops by 2 each time, so the loop always
        // ends.
        r.adjust(1, allSides ? 1 : 0, -1, allSides ? -1 : 0);
        allSides = false;
        colour = RingColour(colour);
    }
}

void CProSliderCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    if (isSliderDown())
        thumbColour_ = pressedThumb_;

    DrawPanel(painter, background_, kBackgroundFirstStep, rect());

    QRect channel = ChannelRect().adjusted(-kChannelWidening, 0, kChannelWidening, 0);
    qDrawWinPanel(&painter, channel, palette(), true);
    painter.setPen(Qt::NoPen);
    // Insets the bar inside the 2-pixel sunken edge: 1 pixel at each side, 2 at top and bottom.
    channel.adjust(kSunkenEdgeWidth - 1, kSunkenEdgeWidth, -(kSunkenEdgeWidth - 1), -kSunkenEdgeWidth);
    // The bar rises from the bottom by how far the marker lies from the
    // maximum; a scale without extent (upper bound 0, or no span) gives a
    // full bar.
    if (rangeUpper_ != 0 && rangeUpper_ > rangeLower_) {
        const int bottom = channel.y() + channel.height();
        // With bounds 0 to 100, a marker of 25 and a channel 180 high, share is 0.75 and the bar
        // rises 135 pixels from the bottom; a marker at the upper bound gives an empty bar, which
        // is not drawn.
        const double share = static_cast<double>(rangeUpper_ - marker_) / (rangeUpper_ - rangeLower_);
        const int top = bottom - static_cast<int>(share * channel.height());
        channel = QRect(channel.x(), top, channel.width(), bottom - top);
    }
    if (!channel.isEmpty())
        DrawPanel(painter, level_, kLevelFirstStep, channel);

    DrawRings(painter, thumbColour_, ThumbRect(), true);
}

void CProSliderCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QRect hot = ThumbRect().adjusted(-kHotMarginAcross, kHotMarginAlong, kHotMarginAcross, -kHotMarginAlong);
    // The hot area is the thumb 2 pixels wider on each side and 2 shorter at each end; while the
    // slider is down, paintEvent still shows the pressed colour.
    thumbColour_ = hot.contains(event->position().toPoint()) ? hotThumb_ : normalThumb_;
    update();
    // The base handler still runs, so dragging the thumb works as in a plain QSlider.
    QSlider::mouseMoveEvent(event);
}

void CProSliderCtrl::leaveEvent(QEvent* event)
{
    // During a drag the colour is left alone, and a repaint is asked for only when the colour
    // actually changes.
    if (!isSliderDown() && thumbColour_ != normalThumb_) {
        thumbColour_ = normalThumb_;
        update();
    }
    QSlider::leaveEvent(event);
}
