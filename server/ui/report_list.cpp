/*
 * Builds the report-style lists and picture buttons shared by the server's windows, and works out
 * sizes from texts. These sizes are column shares, the least list width that shows every value
 * whole, and a font small enough for a field. For the width, `DigitPatterns` and
 * `EventTextsForWidth` enumerate every text a column may show. `WidthForShares` measures each text
 * through the style's item size and turns the widest value per column into a list width via the
 * percentages. `kClientWidthReserve` is taken off in `SetColumnShares` and added back in
 * `WidthForShares`, so the applied shares match the measured widths.
 */
#include "server/ui/report_list.h"

#include "common/dialog_units.h"
#include "server/lists/point_list_model.h"
#include "server/model/event_codes.h"
#include "server/model/records.h"
#include "server/ui/report_item_delegate.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QPixmap>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>
#include <array>

namespace {

// An icon's index in this array is its position in `EventImageList`.
constexpr std::array<const char16_t*, ICON_COUNT> kIconFiles = {
    u":/server/icons/check.svg",   u":/server/icons/cross.svg",    u":/server/icons/exclamation.svg",
    u":/server/icons/plus.svg",    u":/server/icons/info.svg",     u":/server/icons/question.svg",
    u":/server/icons/refresh.svg", u":/server/icons/minus.svg",    u":/server/icons/stop_hand.svg",
    u":/server/icons/warning.svg",
};

constexpr int kPictureSize = 24;
constexpr int kClientWidthReserve = 16;
// A line edit keeps this many pixels clear on each side of its text.
constexpr int kFieldTextMargin = 2;
constexpr int kSmallestFontPixels = 8;

} // namespace

std::vector<QIcon> EventImageList()
{
    std::vector<QIcon> icons;
    for (const char16_t* file : kIconFiles)
        icons.emplace_back(QString::fromUtf16(file));
    return icons;
}

QTableView* MakeReportList(QWidget* parent, const QString& name, int id, QRect rect)
{
    auto* view = new QTableView(parent);
    view->setObjectName(name);
    view->setProperty("controlId", id);
    view->setGeometry(rect);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setIconSize(QSize(16, 16));
    // Parented to the view, so it is destroyed with it.
    view->setItemDelegate(new CReportItemDelegate(view));
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height: one text line plus 4 pixels.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(false);
    return view;
}

void SetColumnShares(QTableView* view, std::initializer_list<int> percents)
{
    // For example, a contents width of 516 gives 500, and shares {15, 65, 10, 10} give 75, 325, 50
    // and 50. Truncation can leave the sum a few pixels short.
    const int width = view->contentsRect().width() - kClientWidthReserve;
    int column = 0;
    for (int percent : percents)
        view->setColumnWidth(column++, width * percent / 100);
}

QStringList DigitPatterns(const QString& pattern)
{
    QStringList texts;
    const QString digits = QStringLiteral("0123456789ABCDEF");
    const bool hex = pattern.contains(u'X');
    for (qsizetype i = 0; i < (hex ? 16 : 10); ++i) {
        QString text = pattern;
        // Every '9' and 'X' in one text takes the same digit. "XXXX - XXXX" yields 16 texts, "0000
        // - 0000" to "FFFF - FFFF", and "99:99" yields 10. In a hex pattern, a '9' becomes '0' for
        // the letters A..F.
        text.replace(u'9', digits[i < 10 ? i : 0]).replace(u'X', digits[i]);
        texts << text;
    }
    return texts;
}

QStringList EventTextsForWidth(bool prefixed, bool alarmsOnly)
{
    QStringList texts;
    // Every 8-bit code is tried; codes sharing a text add it only once. When prefixed, each new
    // text also adds its three source-prefixed forms.
    for (int code = 0; code < 256; ++code) {
        const auto code8 = static_cast<std::uint8_t>(code);
        if (alarmsOnly && !IsAlarm(code8))
            continue;
        const QString text = EventText(code8).text;
        if (text.isEmpty() || texts.contains(text))
            continue;
        texts << text;
        if (prefixed)
            for (std::uint8_t source : {SRC_SYSTEM, SRC_GPRS, SRC_SMS})
                texts << SourcePrefix(source) + text;
    }
    return texts;
}

int WidthForShares(const QTableView* view, std::initializer_list<int> percents,
                   const std::vector<QStringList>& widest, bool bold)
{
    QFont font = view->font();
    font.setBold(bold);
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.decorationSize = view->iconSize();
    option.decorationPosition = QStyleOptionViewItem::Left;
    int usable = 0;
    std::size_t column = 0;
    // Each column demands `need` × 100 / `percent`, rounded up, and the largest demand wins. For
    // example, need 120 at 32% gives 375, and 375 × 32 / 100 returns 120.
    for (int percent : percents) {
        // Columns without a text list, or with a zero share, add nothing; this also avoids
        // dividing by zero.
        if (column < widest.size() && percent > 0) {
            option.features = column == 0 ? QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration
                                          : QStyleOptionViewItem::HasDisplay;
            // Column 0 gets a transparent picture of the icon size, so its measured width includes
            // room for the decoration.
            QPixmap picture(view->iconSize());
            picture.fill(Qt::transparent);
            option.icon = column == 0 ? QIcon(picture) : QIcon();
            int need = 0;
            for (const QString& text : widest[column]) {
                option.text = text;
                need = std::max(need, view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width());
            }
            // The share of the usable width, truncated, is at least `need`.
            usable = std::max(usable, (need * 100 + percent - 1) / percent);
        }
        ++column;
    }
    // Adds back the reserve and the frame on both sides.
    return usable + kClientWidthReserve + 2 * view->frameWidth();
}

QPushButton* MakePictureButton(QWidget* parent, const QString& text, const QString& name, int id,
                               const QString& picture, const QString& hotPicture, QRect units)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    QIcon icon(picture);
    icon.addFile(hotPicture, QSize(), QIcon::Active);
    button->setIcon(icon);
    button->setIconSize(QSize(kPictureSize, kPictureSize));
    button->setCursor(Qt::PointingHandCursor);
    // Enter in the dialog does not press this button.
    button->setAutoDefault(false);
    PlaceControl(button, id, units.x(), units.y(), units.width(), units.height());
    return button;
}

void FitFontToField(QLineEdit* field, const QStringList& texts)
{
    QStyleOptionFrame option;
    option.initFrom(field);
    // Describes the field at its present size, so the style reports the real contents rectangle.
    option.rect = QRect(QPoint(), field->size());
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    const QRect area =
        field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).marginsRemoved(field->textMargins());
    const int width = area.width() - 2 * kFieldTextMargin;
    QFont font = field->font();
    // A point-sized font reports a pixel size of -1, so its line height serves as the starting
    // pixel size.
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
    auto fits = [&] {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        if (metrics.height() > area.height())
            return false;
        for (const QString& text : texts)
            if (metrics.horizontalAdvance(text) > width)
                return false;
        return true;
    };
    // Shrinks one pixel at a time, checking height and every text, and stops at 8 pixels even if
    // the texts still do not fit. The field always ends up with a pixel-sized font.
    while (pixels > kSmallestFontPixels && !fits())
        --pixels;
    font.setPixelSize(pixels);
    field->setFont(font);
}

// Column 0 holds the point and column 1 its last event; the shares match `PointListMinimumWidth`.
void SetPointListColumns(QTableView* view) { SetColumnShares(view, {32, 68}); }

void SetEventListColumns(QTableView* view) { SetColumnShares(view, {15, 65, 10, 10}); }

int PointListMinimumWidth(const QTableView* view)
{
    // The no-link text can also fill the last-event column. This list is measured in bold.
    QStringList events = EventTextsForWidth(false, false);
    events << CPointListModel::NoLinkText();
    return WidthForShares(view, {32, 68}, {DigitPatterns(QStringLiteral("XXXX - XXXX")), events}, true);
}

// Same shares as `SetEventListColumns`: code, prefixed event text, date and time, measured in the
// regular font.
int EventListMinimumWidth(const QTableView* view)
{
    return WidthForShares(view, {15, 65, 10, 10},
                          {DigitPatterns(QStringLiteral("XXXX - XXXX")), EventTextsForWidth(true, false),
                           DigitPatterns(QStringLiteral("99.99.9999")), DigitPatterns(QStringLiteral("99:99"))},
                          false);
}
