#pragma once

#include <QSortFilterProxyModel>

class CPointListModel;

// The point list as the operator sorts it: points with open alarms first
// (the point list marks them); then in the order of the column whose header
// was clicked (name, or last event), or, before any click, in the point
// list's own order. A point whose alarms change moves on its own; the rest
// stay where they are.
class CPointSortModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CPointSortModel(CPointListModel& points, QObject* parent = nullptr);

    // column -1: the point list's own order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int SortedColumn() const { return column_; }
    Qt::SortOrder SortedOrder() const { return order_; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    CPointListModel& points_;
    int column_ = -1;
    Qt::SortOrder order_ = Qt::AscendingOrder;
};
