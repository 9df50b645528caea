/*
 * Keeps event rows for CTopInsertModel. InsertTop appends to rows_, stored oldest first, and asks
 * the base to announce it; the base maps stored rows to display rows. Acknowledgement notes for
 * column 4 are kept apart, keyed by stored row, and are dropped together with the rows by
 * ClearRows.
 */
#include "server/lists/event_list_model.h"

#include "common/format_time.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"

namespace {

QStringList Headers(bool withAcknowledgement)
{
    QStringList headers{QStringLiteral("Точка"), QStringLiteral("Событие"), QStringLiteral("Дата"),
                        QStringLiteral("Время")};
    // The fifth header appears only when withAcknowledgement is set, and the base's column count
    // follows the number of headers.
    if (withAcknowledgement)
        headers << QStringLiteral("Квитирование");
    return headers;
}

} // namespace

CEventListModel::CEventListModel(QObject* parent) : CEventListModel(false, parent) {}

CEventListModel::CEventListModel(bool withAcknowledgement, QObject* parent)
    : CTopInsertModel(Headers(withAcknowledgement), parent)
{
}

void CEventListModel::SetNote(int stored, const QString& note)
{
    // An empty note removes the entry, and notes_.value then yields an empty string for that row.
    if (note.isEmpty())
        notes_.remove(stored);
    else
        notes_.insert(stored, note);
    // The base repaints the row only if it is already announced; otherwise the note shows when the
    // row is announced.
    RowChanged(stored);
}

QVariant CEventListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int stored = StoredRow(index.row());
    switch (role) {
    case Qt::DisplayRole: return Text(stored, index.column());
    case Qt::DecorationRole: return index.column() == 0 ? Icon(IconOf(stored)) : QVariant();
    case IconIndexRole: return index.column() == 0 ? QVariant(IconOf(stored)) : QVariant();
    // The whole text of a cell the column may cut: a long point name, the note.
    case Qt::ToolTipRole:
        // Only the point name and the note get a tooltip; the other columns are short.
        return index.column() == 0 || index.column() == 4 ? QVariant(Text(stored, index.column())) : QVariant();
    default: return {};
    }
}

void CEventListModel::InsertTop(const QString& name, const T_EVENT& event)
{
    rows_.push_back(Row{name, event.time, event.serial, event.code, event.source});
    RowAdded();
}

QString CEventListModel::Text(int stored, int column) const
{
    const Row& row = rows_.at(static_cast<std::size_t>(stored));
    switch (column) {
    case 0: return row.name.isEmpty() ? CPointBase::SerialName(row.serial) : row.name;
    // The source prefix comes before the event text.
    case 1: return SourcePrefix(row.source) + EventText(row.code).text;
    case 2: return FormatTimeOrEmpty(row.time, "%d.%m.%Y"); // a Russian date
    case 3: return FormatTimeOrEmpty(row.time, "%H:%M");
    case 4: return notes_.value(stored);
    default: return {};
    }
}

int CEventListModel::IconOf(int stored) const { return EventIcon(rows_.at(static_cast<std::size_t>(stored)).code); }

void CEventListModel::RenamePoint(std::uint32_t serial, const QString& name)
{
    if (serial == 0)
        return; // the server's own rows
    for (std::size_t stored = 0; stored < rows_.size(); ++stored)
        if (rows_[stored].serial == serial && rows_[stored].name != name) {
            rows_[stored].name = name;
            RowChanged(static_cast<int>(stored));
        }
}
