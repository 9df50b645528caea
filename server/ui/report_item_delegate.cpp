/*
 * Speeds up cell painting by keeping one `QStaticText` per distinct cell text, laid out once for
 * the current font. `paint` computes the picture and text rectangles, gets the cached layout from
 * `Text`, and then either hands the cell to `QStyledItemDelegate::paint` or draws background,
 * picture and text itself. The cache is mutable because `paint` is const. It is tied to a single
 * font and emptied whenever the font differs or it reaches `kMaxTexts` entries.
 */
#include "server/ui/report_item_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {

// Distinct texts kept; the cache starts afresh beyond that (a day's names
// and times number a few thousand).
constexpr qsizetype kMaxTexts = 8192;

} // namespace

CReportItemDelegate::CReportItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

const QStaticText& CReportItemDelegate::Text(const QString& text, const QFont& font) const
{
    // Clearing on a font change keeps every cached layout valid for `textsFont_`. Clearing when
    // full bounds memory without tracking which texts are used.
    if (font != textsFont_ || texts_.size() >= kMaxTexts) {
        texts_.clear();
        textsFont_ = font;
    }
    auto it = texts_.find(text);
    if (it == texts_.end()) {
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
        // Lays the text out now, with no transform, so `drawStaticText` later does not shape it
        // again.
        laidOut.prepare(QTransform(), font);
        it = texts_.insert(text, laidOut);
    }
    return *it;
}

void CReportItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();

    // The margins the style keeps around pictures and texts in item views.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, widget) + 1;
    QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    QRect iconRect;
    if (opt.features & QStyleOptionViewItem::HasDecoration) {
        iconRect = QRect(QPoint(opt.rect.left() + margin, 0), opt.decorationSize);
        iconRect.moveTop(opt.rect.top() + (opt.rect.height() - iconRect.height()) / 2);
        // The text starts past the picture plus two margins. With a 16-pixel picture at left 0 and
        // a margin of 3, the picture spans 3..18 and the text starts at 25.
        textRect.setLeft(iconRect.right() + 1 + 2 * margin);
    }
    const QStaticText& text = Text(opt.text, opt.font);
    // The style draws what this does not: cut texts, other alignments, the focus frame.
    if (text.size().width() > textRect.width() || (opt.displayAlignment & Qt::AlignHorizontal_Mask) != Qt::AlignLeft
        || (opt.state & QStyle::State_HasFocus)) {
        // The untouched `option` is passed, since the base `paint` initialises its own copy.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (!iconRect.isNull()) {
        const QIcon::Mode mode = !(opt.state & QStyle::State_Enabled) ? QIcon::Disabled
            : (opt.state & QStyle::State_Selected)                   ? QIcon::Selected
                                                                     : QIcon::Normal;
        opt.icon.paint(painter, iconRect, opt.decorationAlignment, mode, QIcon::Off);
    }
    if (!opt.text.isEmpty()) {
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (opt.state & QStyle::State_Active)                                 ? QPalette::Normal
                                                                                 : QPalette::Inactive;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                      : QPalette::Text));
        // Centres the cached text's height vertically in the cell.
        const int top = textRect.top() + (textRect.height() - qRound(text.size().height())) / 2;
        painter->drawStaticText(textRect.left(), top, text);
        painter->restore();
    }
}
