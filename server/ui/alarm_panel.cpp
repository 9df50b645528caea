#include "server/ui/alarm_panel.h"

#include "common/clock.h"
#include "common/format_time.h"
#include "server/alarms/alarm_desk.h"
#include "server/alarms/alarm_sound.h"
#include "server/lists/alarm_list_model.h"
#include "server/model/point_base.h"
#include "server/lists/alarm_filter_model.h"
#include "server/model/event_codes.h"
#include "server/ui/ack_dlg.h"
#include "server/ui/report_list.h"
#include "server/ui/status_line.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>

#include <algorithm>

const QString CAlarmPanel::kMuteText = QStringLiteral("Выключить звук (F8)");
const QString CAlarmPanel::kUnmuteText = QStringLiteral("Включить звук (F8)");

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

QString ShownName(const CAlarmListModel::Row& row)
{
    return row.name.isEmpty() ? CPointBase::SerialName(row.alarm.serial) : row.name;
}

bool IsEnter(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

CAlarmPanel::CAlarmPanel(CAlarmDesk& desk, QWidget* parent)
    : QWidget(parent), desk_(desk), filter_(new CAlarmFilterModel(this)), blinkTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("alarmPanel"));

    filterEdit_ = new QLineEdit(this);
    filterEdit_->setObjectName(QStringLiteral("alarmFilter"));
    filterEdit_->setPlaceholderText(QStringLiteral("Поиск по точке или номеру"));
    filterEdit_->setClearButtonEnabled(true);
    filterEdit_->installEventFilter(this);
    // Alt+К, underlined on the button.
    ackButton_ = new QPushButton(QStringLiteral("&Квитировать"), this);
    ackButton_->setObjectName(QStringLiteral("ackButton"));
    ackButton_->setAutoDefault(false);
    ackButton_->setToolTip(QStringLiteral("Квитировать выбранные тревоги (Enter в списке, Alt+К)"));
    muteButton_ = new QPushButton(kMuteText, this);
    muteButton_->setObjectName(QStringLiteral("muteButton"));
    muteButton_->setAutoDefault(false);

    hiddenLine_ = new QPushButton(this);
    hiddenLine_->setObjectName(QStringLiteral("hiddenAlarms"));
    hiddenLine_->setFlat(true);
    hiddenLine_->setAutoDefault(false);
    hiddenLine_->setCursor(Qt::PointingHandCursor);
    hiddenLine_->setToolTip(QStringLiteral("Показать все тревоги (Esc в поле поиска)"));
    QPalette red = hiddenLine_->palette();
    red.setColor(QPalette::ButtonText, CStatusLine::kWarningColour);
    red.setColor(QPalette::WindowText, CStatusLine::kWarningColour);
    hiddenLine_->setPalette(red);
    QFont bold = hiddenLine_->font();
    bold.setBold(true);
    hiddenLine_->setFont(bold);
    hiddenLine_->hide();

    view_ = MakeReportList(this, QStringLiteral("alarmList"), 1004, QRect());
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setModel(&desk_.alarms());
    // Who acknowledged an alarm, and when, takes what room is left.
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->installEventFilter(this);

    controls_ = new QHBoxLayout;
    auto* controls = controls_;
    controls->setSpacing(kGap);
    controls->addWidget(filterEdit_, 1);
    controls->addWidget(ackButton_);
    controls->addWidget(muteButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    layout->addLayout(controls);
    layout->addWidget(hiddenLine_);
    layout->addWidget(view_, 1);

    connect(filterEdit_, &QLineEdit::textChanged, this, &CAlarmPanel::ApplyFilter);
    connect(ackButton_, &QPushButton::clicked, this, &CAlarmPanel::AcknowledgeSelected);
    connect(muteButton_, &QPushButton::clicked, this, &CAlarmPanel::ToggleSound);
    connect(hiddenLine_, &QPushButton::clicked, filterEdit_, &QLineEdit::clear);
    // Alt+К is the mnemonic in the Russian layout; in the Latin one the same
    // key is R, and it acknowledges too.
    auto* ackLatin = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_R), this);
    ackLatin->setContext(Qt::WindowShortcut);
    connect(ackLatin, &QShortcut::activated, this, &CAlarmPanel::AcknowledgeSelected);
    auto* mute = new QShortcut(QKeySequence(kMuteKey), this);
    mute->setContext(Qt::WindowShortcut);
    connect(mute, &QShortcut::activated, this, &CAlarmPanel::ToggleSound);
    connect(view_, &QWidget::customContextMenuRequested, this, &CAlarmPanel::ShowMenu);
    // A new alarm the filter hides is counted at once.
    CAlarmListModel& alarms = desk_.alarms();
    connect(&alarms, &QAbstractItemModel::rowsInserted, this, &CAlarmPanel::RefreshHidden);
    connect(&alarms, &QAbstractItemModel::rowsRemoved, this, &CAlarmPanel::RefreshHidden);
    connect(&alarms, &QAbstractItemModel::rowsMoved, this, &CAlarmPanel::RefreshHidden);
    connect(&alarms, &QAbstractItemModel::modelReset, this, &CAlarmPanel::RefreshHidden);
    connect(&alarms, &QAbstractItemModel::layoutChanged, this, &CAlarmPanel::RefreshHidden);
    blinkTimer_->setInterval(kBlinkMs);
    connect(blinkTimer_, &QTimer::timeout, this, &CAlarmPanel::Blink);
    blinkTimer_->start();
}

void CAlarmPanel::AddCommand(QPushButton* button)
{
    button->setAutoDefault(false);
    controls_->insertWidget(controls_->indexOf(ackButton_), button);
}

void CAlarmPanel::ApplyFilter(const QString& text)
{
    // The filter model stands between the list and the view only while a
    // filter is typed: it keeps a map of every row, and an alarm storm
    // inserting at the top would shift that map at each alarm.
    const bool filtering = !text.trimmed().isEmpty();
    QAbstractItemModel* wanted = filtering ? static_cast<QAbstractItemModel*>(filter_) : &desk_.alarms();
    if (filtering && filter_->sourceModel() == nullptr)
        filter_->setSourceModel(&desk_.alarms());
    filter_->SetFilterText(text);
    if (view_->model() != wanted) {
        view_->setModel(wanted);
        SetColumnWidths(); // a new model starts with new header sections
    }
    if (!filtering)
        filter_->setSourceModel(nullptr);
    RefreshHidden();
}

int CAlarmPanel::HiddenOpenCount() const
{
    if (filter_->filterText().isEmpty())
        return 0;
    int hidden = 0;
    for (const CAlarmListModel::Row& row : desk_.alarms().OpenRows())
        hidden += filter_->Accepts(ShownName(row), row.alarm.serial) ? 0 : 1;
    return hidden;
}

void CAlarmPanel::RefreshHidden()
{
    const int hidden = HiddenOpenCount();
    const QString text = QStringLiteral("Скрыто фильтром открытых тревог: %1").arg(hidden);
    if (hiddenLine_->text() != text)
        hiddenLine_->setText(text);
    hiddenLine_->setVisible(hidden > 0);
}

void CAlarmPanel::RefreshMuteButton()
{
    const bool muted = desk_.alarmSound().IsMuted(desk_.Now());
    const QString& text = muted ? kUnmuteText : kMuteText;
    if (muteButton_->text() != text)
        muteButton_->setText(text);
}

void CAlarmPanel::ToggleSound()
{
    if (!desk_.TakesCommands())
        return;
    if (desk_.alarmSound().IsMuted(desk_.Now()))
        desk_.alarmSound().Unmute();
    else
        desk_.MuteAlarmSound();
    RefreshMuteButton();
    emit soundMuted();
}

void CAlarmPanel::Blink()
{
    CAlarmListModel& alarms = desk_.alarms();
    // Lit whenever nothing blinks, so that a new alarm shows lit at once.
    alarms.SetBlinkPhase(alarms.OpenCount() == 0 || !alarms.BlinkPhase());
    // A mute ends by itself, or with a new alarm.
    RefreshMuteButton();
}

bool CAlarmPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == view_) {
        SetColumnWidths();
    } else if (event->type() == QEvent::FontChange && watched == view_) {
        // Wide enough, in its font, for the columns to hold their widest
        // texts in bold: a serial number, an alarm, a time.
        const QStringList times = DigitPatterns(QStringLiteral("99.99 99:99"));
        view_->setMinimumWidth(WidthForShares(view_, {19, 41, 13, 27},
                                              {DigitPatterns(QStringLiteral("XXXX - XXXX")),
                                               EventTextsForWidth(false, true), times, times},
                                              true));
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter acknowledges; the window's default button must not see it.
        if (watched == view_ && IsEnter(key)) {
            AcknowledgeSelected();
            return true;
        }
        // Esc clears the filter and is never taken for closing the window.
        if (watched == filterEdit_ && key->key() == Qt::Key_Escape) {
            filterEdit_->clear();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CAlarmPanel::SetColumnWidths()
{
    // Shares that hold a point's serial number and the longest alarm text
    // whole, in bold; the last column, who acknowledged and when, takes
    // the rest.
    SetColumnShares(view_, {19, 41, 13, 27});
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
    if (ids.empty() || !desk_.TakesCommands())
        return;
    const CAlarmListModel& alarms = desk_.alarms();
    QStringList lines;
    if (ids.size() > 1)
        lines << QStringLiteral("Тревог: %1").arg(ids.size());
    for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(kNamedInDialog); ++i)
        lines << Describe(alarms.RowAt(alarms.RowOf(ids[i])));
    if (ids.size() > static_cast<std::size_t>(kNamedInDialog))
        lines << QStringLiteral("и ещё %1").arg(ids.size() - kNamedInDialog);
    CAckDlg dialog(lines.join(QLatin1Char('\n')), desk_.OperatorName(), this);
    if (dialog.exec() != QDialog::Accepted || !desk_.TakesCommands())
        return;
    int first = view_->model()->rowCount();
    for (const QModelIndex& row : view_->selectionModel()->selectedRows())
        first = std::min(first, row.row());
    desk_.AcknowledgeAlarms(ids, dialog.Comment());
    SelectOpenNear(first);
}

void CAlarmPanel::SelectOpenNear(int row)
{
    // Open alarms stand at the top of the list, newest first: the one that
    // took the acknowledged row's place is the next older one.
    const QAbstractItemModel* model = view_->model();
    int open = 0;
    while (open < model->rowCount() && model->index(open, 0).data(CAlarmListModel::OpenRole).toBool())
        ++open;
    if (open == 0) {
        view_->setFocus();
        return;
    }
    const QModelIndex next = model->index(std::clamp(row, 0, open - 1), 0);
    view_->clearSelection();
    view_->selectRow(next.row());
    view_->setCurrentIndex(next);
    view_->scrollTo(next);
    view_->setFocus();
}

void CAlarmPanel::AcknowledgePoint()
{
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid() || !desk_.TakesCommands())
        return;
    const auto serial = current.data(CAlarmListModel::SerialRole).toUInt();
    // The alarms open now, and not those that come while the operator
    // writes the comment: only what was read is acknowledged.
    std::vector<std::int64_t> ids;
    for (const auto& row : desk_.alarms().OpenRows())
        if (row.alarm.serial == serial)
            ids.push_back(row.alarm.id);
    if (ids.empty())
        return;
    const QString point = current.siblingAtColumn(0).data().toString();
    CAckDlg dialog(QStringLiteral("Все тревоги точки %1: %2").arg(point).arg(ids.size()),
                   desk_.OperatorName(), this);
    if (dialog.exec() != QDialog::Accepted || !desk_.TakesCommands())
        return;
    desk_.AcknowledgeAlarms(ids, dialog.Comment());
    SelectOpenNear(current.isValid() ? current.row() : 0);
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
    // The keys are shown as the menu shows shortcuts, after a tab.
    QAction* ack = menu.addAction(QStringLiteral("Квитировать\tEnter"));
    ack->setEnabled(!SelectedOpenIds().empty());
    connect(ack, &QAction::triggered, this, &CAlarmPanel::AcknowledgeSelected);
    QAction* all = menu.addAction(QStringLiteral("Квитировать все тревоги точки"));
    const auto serial = row.data(CAlarmListModel::SerialRole).toUInt();
    bool anyOpen = false;
    for (const auto& open : desk_.alarms().OpenRows())
        anyOpen = anyOpen || open.alarm.serial == serial;
    all->setEnabled(anyOpen);
    connect(all, &QAction::triggered, this, &CAlarmPanel::AcknowledgePoint);
    menu.addSeparator();
    QAction* sound = menu.addAction(QString(muteButton_->text()).replace(QStringLiteral(" (F8)"), QStringLiteral("\tF8")));
    connect(sound, &QAction::triggered, this, &CAlarmPanel::ToggleSound);
    menu.exec(view_->viewport()->mapToGlobal(at));
}

void CAlarmPanel::SelectAlarm(std::int64_t id)
{
    const int sourceRow = desk_.alarms().RowOf(id);
    if (sourceRow < 0)
        return;
    QModelIndex row = desk_.alarms().index(sourceRow, 0);
    if (view_->model() == filter_) {
        row = filter_->mapFromSource(row);
        if (!row.isValid()) {
            filterEdit_->clear(); // the view shows the whole list again
            row = desk_.alarms().index(sourceRow, 0);
        }
    }
    view_->clearSelection();
    view_->selectRow(row.row());
    view_->setCurrentIndex(row);
    view_->scrollTo(row);
    view_->setFocus(Qt::OtherFocusReason);
}
