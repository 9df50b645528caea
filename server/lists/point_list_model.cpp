/*
 * Keeps point rows for CTopInsertModel, stored oldest first; each row carries a name, a serial
 * number, a text code and an icon. newestRow_ maps each serial to its most recently inserted
 * stored row. open_ holds open-alarm counts by serial, which decide the bold font, the alarm
 * colour and the tooltip. Edits go through RowChanged, so the base batches the repaints, while
 * SetOpenAlarms signals changed rows itself.
 */
#include "server/lists/point_list_model.h"

#include "server/model/event_codes.h"

#include <QFont>

namespace {

const QString kNoLinkText = QStringLiteral("GPRS: нет связи");

} // namespace

const QColor CPointListModel::kAlarmColour(200, 0, 0);

CPointListModel::CPointListModel(QObject* parent)
    : CTopInsertModel({QStringLiteral("Точка"), QStringLiteral("Последнее событие")}, parent)
{
}

QVariant CPointListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int stored = StoredRow(index.row());
    switch (role) {
    case Qt::DisplayRole: return Text(stored, index.column());
    case Qt::DecorationRole: return index.column() == 0 ? Icon(IconOf(stored)) : QVariant();
    case IconIndexRole: return index.column() == 0 ? QVariant(IconOf(stored)) : QVariant();
    case Qt::UserRole: return QVariant::fromValue<quint32>(SerialOf(stored));
    case OpenAlarmsRole: return OpenAlarms(SerialOf(stored));
    case Qt::FontRole:
        if (OpenAlarms(SerialOf(stored)) > 0) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole: return OpenAlarms(SerialOf(stored)) > 0 ? QVariant(kAlarmColour) : QVariant();
    // The whole name, which a narrow column may cut, and the open alarms.
    case Qt::ToolTipRole: {
        if (index.column() != 0)
            return {};
        const int open = OpenAlarms(SerialOf(stored));
        return open > 0 ? Text(stored, 0) + QStringLiteral("\nОткрытых тревог: %1").arg(open) : Text(stored, 0);
    }
    default: return {};
    }
}

int CPointListModel::InsertTop(const QString& name, std::uint32_t serial)
{
    // A new row has no text yet, and icon -1, which Icon turns into an empty variant.
    rows_.push_back(Row{name, serial, kNoText, -1});
    const int stored = Size() - 1;
    // Insert overwrites any earlier entry, so the newest stored row for the serial wins.
    newestRow_.insert(serial, stored);
    RowAdded();
    return stored;
}

int CPointListModel::FindRow(std::uint32_t serial) const { return newestRow_.value(serial, -1); }

void CPointListModel::SetIcon(int stored, int icon)
{
    auto& row = rows_.at(static_cast<std::size_t>(stored));
    // An unchanged icon sends no change.
    if (row.icon == icon)
        return;
    row.icon = static_cast<std::int8_t>(icon);
    RowChanged(stored);
}

void CPointListModel::SetEvent(int stored, std::uint8_t code)
{
    auto& row = rows_.at(static_cast<std::size_t>(stored));
    // The icon is derived from the code, so the text and the icon always change together.
    const auto icon = static_cast<std::int8_t>(EventIcon(code));
    if (row.text == code && row.icon == icon)
        return;
    row.text = code;
    row.icon = icon;
    RowChanged(stored);
}

void CPointListModel::SetSilent(int stored)
{
    auto& row = rows_.at(static_cast<std::size_t>(stored));
    // Unlike SetEvent, this reports the change even when the row is already silent.
    row.text = kSilentText;
    row.icon = ICON_SILENT;
    RowChanged(stored);
}

QString CPointListModel::Text(int stored, int column) const
{
    const auto& row = rows_.at(static_cast<std::size_t>(stored));
    if (column == 0)
        return row.name;
    // Columns other than 1, and a row with no event yet, show nothing.
    if (column != 1 || row.text == kNoText)
        return {};
    if (row.text == kSilentText)
        return kNoLinkText;
    // Any other value is a code stored by SetEvent, so it fits the unsigned byte.
    return EventText(static_cast<std::uint8_t>(row.text)).text;
}

void CPointListModel::SetOpenAlarms(QHash<std::uint32_t, int> openBySerial)
{
    // Swapping leaves the new counts in open_ without copying and hands back the old ones for
    // comparison.
    std::swap(open_, openBySerial); // openBySerial now holds the old counts
    const auto announce = [this](std::uint32_t serial) {
        // FindRow's -1 passed to DisplayRow gives announced_ - 1 - (-1) = announced_, which is not
        // negative, so the stored row is checked as well. An unannounced row gets -1 from
        // DisplayRow and is skipped.
        const int display = DisplayRow(FindRow(serial));
        if (FindRow(serial) >= 0 && display >= 0)
            emit dataChanged(index(display, 0), index(display, columnCount() - 1));
    };
    // The first loop catches serials whose count is new or changed; the second catches serials
    // that no longer have any open alarms.
    for (auto it = open_.cbegin(); it != open_.cend(); ++it)
        if (openBySerial.value(it.key(), 0) != it.value())
            announce(it.key());
    for (auto it = openBySerial.cbegin(); it != openBySerial.cend(); ++it)
        if (!open_.contains(it.key()))
            announce(it.key());
}

// Maps a display row to its stored row and then to the serial, without going through data().
int CPointListModel::OpenAlarmsAtRow(int display) const { return OpenAlarms(SerialOf(StoredRow(display))); }

const QString& CPointListModel::NoLinkText() { return kNoLinkText; }

int CPointListModel::IconOf(int stored) const { return rows_.at(static_cast<std::size_t>(stored)).icon; }

std::uint32_t CPointListModel::SerialOf(int stored) const
{
    return rows_.at(static_cast<std::size_t>(stored)).serial;
}

void CPointListModel::SetName(const QModelIndex& index, const QString& name)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return;
    SetStoredName(StoredRow(index.row()), name);
}

void CPointListModel::SetStoredName(int stored, const QString& name)
{
    // rows_.at throws for a stored row out of range.
    rows_.at(static_cast<std::size_t>(stored)).name = name;
    RowChanged(stored);
}

void CPointListModel::ClearRows()
{
    rows_.clear();
    // open_ is kept, so open-alarm counts survive a clear or a rebuild.
    newestRow_.clear();
}
