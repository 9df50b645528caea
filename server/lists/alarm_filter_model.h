#pragma once

#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>

// The alarm list as the filter field leaves it: rows whose point name, or
// serial number (decimal, or hexadecimal as "0001 - E240" or "0001E240"),
// contains the filter text, whatever the case. An empty filter leaves all.
class CAlarmFilterModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CAlarmFilterModel(QObject* parent = nullptr);

    void SetFilterText(const QString& text);
    const QString& filterText() const { return text_; }
    // Whether a row of this point, shown by this name, passes the filter.
    bool Accepts(const QString& shownName, std::uint32_t serial) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString text_;
};
