#pragma once

#include <QHash>
#include <QSortFilterProxyModel>

#include <cstdint>

// The point list as the operator sorts it: points with open alarms first,
// in bold red with their count in the tooltip; then in the order of the
// column whose header was clicked (name, or last event), or, before any
// click, in the point list's own order.
class CPointSortModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    static const QColor kAlarmColour;

    explicit CPointSortModel(QObject* parent = nullptr);

    // Open alarms by serial number; the order changes only when the set of
    // points with open alarms does.
    void SetOpenAlarms(QHash<std::uint32_t, int> openBySerial);
    int OpenAlarms(std::uint32_t serial) const { return open_.value(serial, 0); }

    // column -1: the point list's own order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int SortedColumn() const { return column_; }
    Qt::SortOrder SortedOrder() const { return order_; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QHash<std::uint32_t, int> open_;
    int column_ = -1;
    Qt::SortOrder order_ = Qt::AscendingOrder;
};
