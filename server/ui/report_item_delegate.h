#pragma once

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

// Draws the cells of a report list as the style does (background,
// selection, picture, text on the left), but keeps the laid-out text of each
// distinct cell text, so that repainting a list does not shape its texts
// again: a busy server repaints its lists every second, and their texts
// (event texts, names, dates, times) repeat from row to row. A text wider
// than its cell is drawn by the style, cut with an ellipsis, and so is the
// cell with the keyboard focus.
class CReportItemDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CReportItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QStaticText& Text(const QString& text, const QFont& font) const;

    mutable QHash<QString, QStaticText> texts_;
    mutable QFont textsFont_;
};
