#include "server/ui/alarm_panel.h"

#include "common/dialog_units.h"
#include "common/format_time.h"
#include "server/core/server_core.h"
#include "server/lists/alarm_filter_model.h"
#include "server/model/event_codes.h"
#include "server/ui/ack_dlg.h"
#include "server/ui/report_list.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace {

// The dialog names at most this many alarms; the rest are counted.
constexpr int kNamedInDialog = 5;
constexpr int kGap = 4;

QString Describe(const CAlarmListModel::Row& row)
{
    const QString point = row.name.isEmpty() ? CPointBase::SerialName(row.alarm.serial) : row.name;
    return QStringLiteral("%1: %2, %3")
        .arg(point, EventText(row.alarm.code).text, FormatTimeOrEmpty(row.alarm.raisedAt, "%d.%m %H:%M"));
}

int TextButtonWidth(const QPushButton* button)
{
    return button->fontMetrics().horizontalAdvance(button->text()) + 24;
}

} // namespace

void CAlarmPanel::PlaceControls()
{
    const int muteWidth = TextButtonWidth(muteButton_);
    const int ackWidth = TextButtonWidth(ackButton_);
    muteButton_->setGeometry(width() - muteWidth, 0, muteWidth, rowHeight_);
    ackButton_->setGeometry(width() - muteWidth - kGap - ackWidth, 0, ackWidth, rowHeight_);
    filterEdit_->setGeometry(0, 0, width() - muteWidth - ackWidth - 2 * kGap, rowHeight_);
    const int top = rowHeight_ + kGap;
    view_->setGeometry(0, top, width(), height() - top);
    // Shares that hold a point's serial number and the longest alarm text whole, in bold.
    SetColumnShares(view_, {21, 45, 15, 19});
}

void CAlarmPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (view_ != nullptr)
        PlaceControls();
}

CAlarmPanel::CAlarmPanel(CServerCore& core, const QRect& rect, QWidget* parent)
    : QWidget(parent), core_(core), filter_(new CAlarmFilterModel(this)), blinkTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("alarmPanel"));
    setGeometry(rect);
    const int rowHeight = DialogRect(this, 0, 0, 14, 14).height();

    filterEdit_ = new QLineEdit(this);
    filterEdit_->setObjectName(QStringLiteral("alarmFilter"));
    filterEdit_->setPlaceholderText(QStringLiteral("Поиск по точке или номеру"));
    filterEdit_->setClearButtonEnabled(true);
    ackButton_ = new QPushButton(QStringLiteral("Квитировать"), this);
    ackButton_->setObjectName(QStringLiteral("ackButton"));
    ackButton_->setAutoDefault(false);
    muteButton_ = new QPushButton(QStringLiteral("Выключить звук"), this);
    muteButton_->setObjectName(QStringLiteral("muteButton"));
    muteButton_->setAutoDefault(false);

    rowHeight_ = rowHeight;
    view_ = MakeReportList(this, QStringLiteral("alarmList"), 1004, QRect(0, 0, rect.width(), rect.height()));
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setModel(&core_.alarms());
    PlaceControls();
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->installEventFilter(this);

    connect(filterEdit_, &QLineEdit::textChanged, this, &CAlarmPanel::ApplyFilter);
    connect(ackButton_, &QPushButton::clicked, this, &CAlarmPanel::AcknowledgeSelected);
    connect(muteButton_, &QPushButton::clicked, this, [this] {
        core_.MuteAlarmSound();
        emit soundMuted();
    });
    connect(view_, &QWidget::customContextMenuRequested, this, &CAlarmPanel::ShowMenu);
    blinkTimer_->setInterval(kBlinkMs);
    connect(blinkTimer_, &QTimer::timeout, this, &CAlarmPanel::Blink);
    blinkTimer_->start();
}

void CAlarmPanel::ApplyFilter(const QString& text)
{
    // The filter model stands between the list and the view only while a
    // filter is typed: it keeps a map of every row, and an alarm storm
    // inserting at the top would shift that map at each alarm.
    const bool filtering = !text.trimmed().isEmpty();
    QAbstractItemModel* wanted = filtering ? static_cast<QAbstractItemModel*>(filter_) : &core_.alarms();
    if (filtering && filter_->sourceModel() == nullptr)
        filter_->setSourceModel(&core_.alarms());
    filter_->SetFilterText(text);
    if (view_->model() != wanted) {
        view_->setModel(wanted);
        PlaceControls(); // a new model starts with new header sections
    }
    if (!filtering)
        filter_->setSourceModel(nullptr);
}

void CAlarmPanel::Blink()
{
    CAlarmListModel& alarms = core_.alarms();
    // Lit whenever nothing blinks, so that a new alarm shows lit at once.
    alarms.SetBlinkPhase(alarms.OpenCount() == 0 || !alarms.BlinkPhase());
}

bool CAlarmPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Enter acknowledges; the window's default button must not see it.
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            AcknowledgeSelected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::vector<std::int64_t> CAlarmPanel::SelectedOpenIds() const
{
    std::vector<std::int64_t> ids;
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    for (const QModelIndex& row : rows)
        if (row.data(CAlarmListModel::OpenRole).toBool())
            ids.push_back(row.data(CAlarmListModel::AlarmIdRole).toLongLong());
    return ids;
}

void CAlarmPanel::AcknowledgeSelected()
{
    const std::vector<std::int64_t> ids = SelectedOpenIds();
    if (ids.empty() || core_.IsShutDown())
        return;
    const CAlarmListModel& alarms = core_.alarms();
    QStringList lines;
    if (ids.size() > 1)
        lines << QStringLiteral("Тревог: %1").arg(ids.size());
    for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(kNamedInDialog); ++i)
        lines << Describe(alarms.RowAt(alarms.RowOf(ids[i])));
    if (ids.size() > static_cast<std::size_t>(kNamedInDialog))
        lines << QStringLiteral("и ещё %1").arg(ids.size() - kNamedInDialog);
    CAckDlg dialog(lines.join(QLatin1Char('\n')), core_.alarmBook().operatorName(), this);
    if (dialog.exec() != QDialog::Accepted || core_.IsShutDown())
        return;
    core_.alarmBook().Acknowledge(ids, dialog.Comment());
}

void CAlarmPanel::AcknowledgePoint()
{
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid() || core_.IsShutDown())
        return;
    const auto serial = current.data(CAlarmListModel::SerialRole).toUInt();
    int open = 0;
    for (const auto& row : core_.alarms().OpenRows())
        open += row.alarm.serial == serial ? 1 : 0;
    if (open == 0)
        return;
    const QString point = current.siblingAtColumn(0).data().toString();
    CAckDlg dialog(QStringLiteral("Все тревоги точки %1: %2").arg(point).arg(open),
                   core_.alarmBook().operatorName(), this);
    if (dialog.exec() != QDialog::Accepted || core_.IsShutDown())
        return;
    core_.alarmBook().AcknowledgePoint(serial, dialog.Comment());
}

void CAlarmPanel::ShowMenu(const QPoint& at)
{
    const QModelIndex row = view_->indexAt(at);
    if (!row.isValid())
        return;
    if (!view_->selectionModel()->isRowSelected(row.row(), QModelIndex()))
        view_->selectRow(row.row());
    view_->setCurrentIndex(row);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("alarmMenu"));
    QAction* ack = menu.addAction(QStringLiteral("Квитировать"));
    ack->setEnabled(!SelectedOpenIds().empty());
    connect(ack, &QAction::triggered, this, &CAlarmPanel::AcknowledgeSelected);
    QAction* all = menu.addAction(QStringLiteral("Квитировать все тревоги точки"));
    const auto serial = row.data(CAlarmListModel::SerialRole).toUInt();
    bool anyOpen = false;
    for (const auto& open : core_.alarms().OpenRows())
        anyOpen = anyOpen || open.alarm.serial == serial;
    all->setEnabled(anyOpen);
    connect(all, &QAction::triggered, this, &CAlarmPanel::AcknowledgePoint);
    menu.exec(view_->viewport()->mapToGlobal(at));
}

void CAlarmPanel::SelectAlarm(std::int64_t id)
{
    const int sourceRow = core_.alarms().RowOf(id);
    if (sourceRow < 0)
        return;
    QModelIndex row = core_.alarms().index(sourceRow, 0);
    if (view_->model() == filter_) {
        row = filter_->mapFromSource(row);
        if (!row.isValid()) {
            filterEdit_->clear(); // the view shows the whole list again
            row = core_.alarms().index(sourceRow, 0);
        }
    }
    view_->clearSelection();
    view_->selectRow(row.row());
    view_->setCurrentIndex(row);
    view_->scrollTo(row);
    view_->setFocus();
}
