/*
 * Builds the comparison dialog from a list of differences that the caller has already worked out.
 * It shows a heading, a bold summary with the count, a read-only table with one row per
 * difference, an optional note and a Close button. When the list is empty the table is hidden and
 * the dialog takes its natural height. Otherwise the dialog is sized to the columns' width and
 * grows row by row up to a limit, after which the table scrolls.
 */
#include "tool/ui/profile_compare_dlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kColumns = 3;
constexpr int kColumnPadding = 16;   // pixels between one column's text and the next
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 360;
// Room for the dialog's margins around the table, and the height each row
// adds, up to a dozen rows; more rows scroll.
constexpr int kSideRoom = 40;
constexpr int kRowRoom = 20;
constexpr int kRowsGrown = 12;

} // namespace

CProfileCompareDlg::CProfileCompareDlg(const QString& heading, const std::vector<T_PROFILEDIFF>& diffs,
                                       const QString& note, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("profileCompare"));
    setWindowTitle(QStringLiteral("Сравнение с профилем"));
    auto* layout = new QVBoxLayout(this);

    auto* head = new QLabel(heading, this);
    head->setObjectName(QStringLiteral("heading"));
    head->setWordWrap(true);
    layout->addWidget(head);

    auto* summary = new QLabel(diffs.empty() ? QStringLiteral("Устройство совпадает с профилем.")
                                             : QStringLiteral("Различий: %1. Отличающиеся настройки отмечены в окне "
                                                              "рамкой.")
                                                   .arg(diffs.size()),
                               this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setWordWrap(true);
    QFont bold = summary->font();
    bold.setBold(true);
    summary->setFont(bold);
    layout->addWidget(summary);

    // One row per difference; with no differences the table has zero rows and is hidden further
    // down.
    table_ = new QTableWidget(static_cast<int>(diffs.size()), kColumns, this);
    table_->setObjectName(QStringLiteral("differences"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Настройка"), QStringLiteral("В устройстве"), QStringLiteral("В профиле")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    for (int row = 0; row < static_cast<int>(diffs.size()); ++row) {
        const T_PROFILEDIFF& d = diffs[static_cast<std::size_t>(row)];
        // Cells follow the header order: setting, controller's value, profile's value. Word wrap
        // is off, so a long value is cut at the column edge, and its tooltip carries the whole
        // text.
        const QString cells[kColumns] = {d.name, d.controllerValue, d.profileValue};
        for (int column = 0; column < kColumns; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]);
            table_->setItem(row, column, item);
        }
    }
    // Each column is fitted to its longest text and then widened by the padding, so that
    // neighbouring texts never touch.
    table_->resizeColumnsToContents();
    for (int column = 0; column < kColumns; ++column)
        table_->setColumnWidth(column, table_->columnWidth(column) + kColumnPadding);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setVisible(!diffs.empty());
    layout->addWidget(table_, 1);

    if (!note.isEmpty()) {
        auto* noteLabel = new QLabel(note, this);
        noteLabel->setObjectName(QStringLiteral("note"));
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The header length is the sum of the column widths. For example, columns of 200, 150 and 150
    // with a frame of 1 give 500 + 2 + 40 = 542, which is below the 640 minimum, so the dialog
    // opens 640 wide.
    const int tableWidth = table_->horizontalHeader()->length() + 2 * table_->frameWidth() + kSideRoom;
    const int rows = std::min(static_cast<int>(diffs.size()), kRowsGrown);
    // With differences, the height is 360 plus 20 per row, counting at most 12 rows. Five rows
    // give 460, and thirty rows give 600 with the rest scrolling.
    resize(std::max(kMinimumWidth, tableWidth), diffs.empty() ? sizeHint().height() : kMinimumHeight + kRowRoom * rows);
}
