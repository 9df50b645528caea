/*
 * Shows one station's points, events and alarms as read by a station feed, and writes the
 * operator's alarm actions back through that feed. The constructor builds the widgets and connects
 * the feed's signals to handlers. It then starts a one-second timer that checks the open
 * connection or retries a lost one. Load rebuilds the point and event models, and LoadAlarms
 * rebuilds the alarm model. Notification handlers then patch the models, and after alarm or point
 * changes OpenAlarmsChanged refreshes the title, the point marks and the alarm panel. done sets
 * stopped_ once and shuts everything down, and most handlers return early after that.
 */
#include "server/ui/console_dlg.h"

#include "common/clock.h"
#include "common/dialog_units.h"
#include "common/format_time.h"
#include "common/settings_store.h"
#include "server/alarms/alarm_book.h"
#include "server/alarms/alarm_settings.h"
#include "server/link/event_pipeline.h"
#include "server/lists/point_sort_model.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/desktop_alert.h"
#include "server/ui/history_dlg.h"
#include "server/ui/modem_notice.h"
#include "server/ui/report_list.h"
#include "server/ui/station_point_dlg.h"
#include "server/ui/status_line.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>

#include <algorithm>

// Also used as the caption of message boxes and the switch-over notice; TitleFor appends the alarm
// count and the stale marker to it.
const QString CConsoleDlg::kWindowTitle = QStringLiteral("Пульт оператора");
const QString CConsoleDlg::kCloseQuestion =
    QStringLiteral("Закрыть пульт оператора? Приём отчётов продолжит служба сервера мониторинга.");

namespace {

// The check and reconnect intervals are divided by 1000 and compared with differences of clock_
// readings, so they must be whole multiples of this tick.
constexpr int kTimerMs = 1000;
// Base colour of all three list views while stale_ is set.
const QColor kStaleBackground(0xE4, 0xE4, 0xE4);
// Window geometry and both splitter states are kept under this section as base64 strings.
const QString kWindowsSection = QStringLiteral("Windows");
const QString kGeometryName = QStringLiteral("Console window");
const QString kMainSplitterName = QStringLiteral("Console window splitter");
const QString kUpperSplitterName = QStringLiteral("Console window upper splitter");

// Each call builds a fresh store, so a restore and a save read and write the settings
// independently.
CSettingsStore WindowStore() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

} // namespace

// player_ binds to the caller's player when one is given, and otherwise to ownSound_, which is
// declared earlier and so is constructed first.
CConsoleDlg::CConsoleDlg(const CClock& clock, const T_STORE_TARGET& station, CSoundPlayer* sound, QWidget* parent)
    : QDialog(parent),
      clock_(clock),
      player_(sound ? *sound : ownSound_),
      alarmSound_(player_),
      feed_(station),
      receivers_(station),
      alert_(new CDesktopAlert(this))
{
    // Settings are read once here, so changed alarm settings take effect only in a new window. The
    // mute time is converted to seconds, so 5 minutes becomes 300.
    const T_ALARM_SETTINGS settings = LoadAlarmSettings();
    operator_ = settings.operatorName;
    host_ = WorkstationName();
    alarmSound_.SetRepeatSeconds(settings.repeatSeconds);
    alarmSound_.SetMuteSeconds(settings.muteMinutes * 60);
    // The default answer is a modal Yes/No box that defaults to No. Replacing the member changes
    // how TakeSelected asks.
    confirmTakeOver = [this](const QString& question) {
        return QMessageBox::question(this, kWindowTitle, question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
            == QMessageBox::Yes;
    };

    const auto icons = EventImageList();
    points_.SetIcons(icons);
    events_.SetIcons(icons);
    // This must come after operator_ and host_ are set, because CreateControls writes the operator
    // section from them, and after the icons are given to the models.
    CreateControls();

    // These handlers touch widgets, so they are connected only after CreateControls has built
    // them.
    connect(&feed_, &CStationFeed::eventsAdded, this, &CConsoleDlg::OnEventsAdded);
    connect(&feed_, &CStationFeed::alarmsChanged, this, &CConsoleDlg::OnAlarmsChanged);
    connect(&feed_, &CStationFeed::pointsChanged, this, &CConsoleDlg::OnPointsChanged);
    connect(&feed_, &CStationFeed::failed, this, &CConsoleDlg::OnFailed);
    // The closing position is remembered so the next alert reopens there. Clearing alertOpen_
    // makes the next raised alarm show a new alert instead of updating the closed one.
    connect(alert_, &CDesktopAlert::closed, this, [this](QPoint at) {
        alertPosition_ = at;
        alertOpen_ = false;
    });
    // Restores a minimised window and brings it forward, then selects the last row of the open
    // list. In a freshly loaded list that row is the latest raised alarm.
    connect(alert_, &CDesktopAlert::clicked, this, [this] {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
        if (!alarms_.OpenRows().empty())
            alarmPanel_->SelectAlarm(alarms_.OpenRows().back().alarm.id);
    });
    // Only the built-in output reports a missing audio device. A caller-supplied player never
    // fills this section.
    connect(&ownSound_, &CSoundOutput::noAudioOutput, this,
            [this](const QString& text) { CStatusLine::SetSection(soundStatus_, text, true); });
    notice_ = new CModemNotice(this);
    connect(&receivers_, &CReceiverWatch::changed, this, &CConsoleDlg::ShowReceivers);
    // A switch-over of the receiving service is shown as a separate notice, in addition to the
    // status line.
    connect(&receivers_, &CReceiverWatch::switchedOver, this, [this](const QString& host) {
        notice_->Show(kWindowTitle, CReceiverWatch::SwitchedOverText(host));
    });
    // Started before the first ShowReceivers call so that call sees the watcher's current hosts.
    receivers_.Start();
    ShowReceivers(receivers_.activeHost(), receivers_.standbyHost());
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, &CConsoleDlg::OnTimer);
    timer_.start();
    // The first attempt is made at once. If it fails, OnFailed has already been connected to
    // report why, and OnTimer retries.
    Connect();
}

CConsoleDlg::~CConsoleDlg() = default;

// An empty taker means the alarm is not taken, and the text is empty. For example, by "A" and host
// "desk-2" give "в работе: A (desk-2)", and an empty host drops the parenthesis.
QString CConsoleDlg::TakenText(const QString& by, const QString& host)
{
    if (by.isEmpty())
        return {};
    return host.isEmpty() ? QStringLiteral("в работе: %1").arg(by)
                          : QStringLiteral("в работе: %1 (%2)").arg(by, host);
}

// Zero open alarms add nothing. For example, TitleFor(3, true) yields the title, then the count 3,
// then the no-database suffix.
QString CConsoleDlg::TitleFor(int openAlarms, bool stale)
{
    QString title = kWindowTitle;
    if (openAlarms > 0)
        title += QStringLiteral(" — открытых тревог: %1").arg(openAlarms);
    if (stale)
        title += QStringLiteral(" — нет связи с базой данных");
    return title;
}

void CConsoleDlg::CreateControls()
{
    setObjectName(QStringLiteral("consoleDlg"));
    // Starts as stale because stale_ is initialised true and nothing has been loaded yet.
    setWindowTitle(TitleFor(0, true));
    setWindowIcon(QIcon(QStringLiteral(":/server/app_icon.svg")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(DialogRect(this, 0, 0, 688, 361).size());

    statusLine_ = new CStatusLine(this);
    databaseStatus_ = statusLine_->AddSection(QStringLiteral("databaseStatus"));
    operatorStatus_ = statusLine_->AddSection(QStringLiteral("operatorStatus"));
    soundStatus_ = statusLine_->AddSection(QStringLiteral("soundStatus"));
    receiverStatus_ = statusLine_->AddSection(QStringLiteral("receiverStatus"));
    // The section is a warning when no operator is set, because takes and acknowledgements then
    // record host_ as the actor.
    CStatusLine::SetSection(operatorStatus_,
                            operator_.isEmpty()
                                ? QStringLiteral("Оператор не указан в установках: тревоги берутся и квитируются "
                                                 "под именем рабочего места %1.")
                                      .arg(host_)
                                : QStringLiteral("Оператор: %1").arg(operator_),
                            operator_.isEmpty());

    pointList_ = MakeReportList(this, QStringLiteral("pointList"), 1002, QRect());
    eventList_ = MakeReportList(this, QStringLiteral("eventList"), 1005, QRect());
    // The panel gets this dialog as its desk. Its acknowledge and mute commands come back to
    // AcknowledgeAlarms and MuteAlarmSound.
    alarmPanel_ = new CAlarmPanel(*this, this);

    auto* take = new QPushButton(QStringLiteral("Взять в работу (F6)"), this);
    take->setObjectName(QStringLiteral("takeButton"));
    take->setToolTip(QStringLiteral("Взять выбранную тревогу в работу: все пульты увидят, кто ею занят"));
    alarmPanel_->AddCommand(take);
    connect(take, &QPushButton::clicked, this, &CConsoleDlg::TakeSelected);
    auto* takeKey = new QShortcut(QKeySequence(kTakeKey), this);
    connect(takeKey, &QShortcut::activated, this, &CConsoleDlg::TakeSelected);

    auto* journal = MakePictureButton(this, QStringLiteral("Журнал (F3)"), QStringLiteral("journalButton"), 32772,
                                      QStringLiteral(":/server/icons/info.svg"),
                                      QStringLiteral(":/server/icons/info.svg"), QRect());
    connect(journal, &QPushButton::clicked, this, &CConsoleDlg::OpenJournal);
    auto* journalKey = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(journalKey, &QShortcut::activated, this, &CConsoleDlg::OpenJournal);
    auto* close = MakePictureButton(this, QStringLiteral("Закрыть"), QStringLiteral("closeButton"), 2,
                                    QStringLiteral(":/server/buttons/cancel.svg"),
                                    QStringLiteral(":/server/buttons/cancel_hot.svg"), QRect());
    // Goes through reject, so the close button asks the same question as Esc.
    connect(close, &QPushButton::clicked, this, &CConsoleDlg::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(journal);
    buttons->addWidget(close);
    auto* alarmSide = new QWidget(this);
    auto* alarmColumn = new QVBoxLayout(alarmSide);
    alarmColumn->setContentsMargins(0, 0, 0, 0);
    alarmColumn->addLayout(buttons);
    alarmColumn->addWidget(alarmPanel_, 1);
    // Neither splitter lets a pane collapse. Without saved state, the stretch factors split the
    // space 266:400 across and 151:187 down.
    upperSplitter_ = new QSplitter(Qt::Horizontal, this);
    upperSplitter_->setObjectName(QStringLiteral("upperSplitter"));
    upperSplitter_->setChildrenCollapsible(false);
    upperSplitter_->addWidget(pointList_);
    upperSplitter_->addWidget(alarmSide);
    upperSplitter_->setStretchFactor(0, 266);
    upperSplitter_->setStretchFactor(1, 400);
    mainSplitter_ = new QSplitter(Qt::Vertical, this);
    mainSplitter_->setObjectName(QStringLiteral("mainSplitter"));
    mainSplitter_->setChildrenCollapsible(false);
    mainSplitter_->addWidget(upperSplitter_);
    mainSplitter_->addWidget(eventList_);
    mainSplitter_->setStretchFactor(0, 151);
    mainSplitter_->setStretchFactor(1, 187);
    auto* layout = new QVBoxLayout(this);
    // Seven dialog units converted to pixels, so the margin scales with the font.
    const int margin = DialogRect(this, 0, 0, 7, 7).width();
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(mainSplitter_, 1);
    layout->addWidget(statusLine_);

    // The point list is shown through a sort model. Sort section -1 leaves it unsorted until a
    // header is clicked, and a clearable indicator lets the user return to that order.
    pointSort_ = new CPointSortModel(points_, this);
    pointList_->setModel(pointSort_);
    eventList_->setModel(&events_);
    pointList_->horizontalHeader()->setSortIndicatorClearable(true);
    pointList_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    pointList_->setSortingEnabled(true);
    pointList_->horizontalHeader()->setSectionsClickable(true);
    // Both lists report resize, font and key events to eventFilter.
    pointList_->installEventFilter(this);
    eventList_->installEventFilter(this);
    connect(pointList_, &QAbstractItemView::doubleClicked, this, &CConsoleDlg::OpenPoint);

    // The smaller font is set on the dialog after the lists exist, so their FontChange events
    // recompute minimum widths. The splitter's minimum is then taken from the new size hint.
    QFont font = this->font();
    font.setPointSizeF(8);
    setFont(font);
    mainSplitter_->setMinimumSize(mainSplitter_->minimumSizeHint());
    // Runs last so saved geometry and splitter states override the defaults set above.
    RestoreLayout();
}

// Each stored value is base64 text. A missing or empty value leaves the default layout for that
// part.
void CConsoleDlg::RestoreLayout()
{
    const CSettingsStore store = WindowStore();
    auto saved = [&store](const QString& name) {
        return QByteArray::fromBase64(store.GetString(kWindowsSection, name, QString()).toLatin1());
    };
    if (const QByteArray geometry = saved(kGeometryName); !geometry.isEmpty())
        restoreGeometry(geometry);
    if (const QByteArray state = saved(kMainSplitterName); !state.isEmpty())
        mainSplitter_->restoreState(state);
    if (const QByteArray state = saved(kUpperSplitterName); !state.isEmpty())
        upperSplitter_->restoreState(state);
}

// Called from done, before the feed is closed, so every way of closing the window keeps the
// layout.
void CConsoleDlg::SaveLayout() const
{
    CSettingsStore store = WindowStore();
    store.WriteString(kWindowsSection, kGeometryName, QString::fromLatin1(saveGeometry().toBase64()));
    store.WriteString(kWindowsSection, kMainSplitterName, QString::fromLatin1(mainSplitter_->saveState().toBase64()));
    store.WriteString(kWindowsSection, kUpperSplitterName,
                      QString::fromLatin1(upperSplitter_->saveState().toBase64()));
}

// A resize recalculates the column widths, and a font change recomputes the minimum width. Return
// or Enter on a valid point row opens it and returns true, so the key goes no further. Everything
// else is passed to QDialog.
bool CConsoleDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pointList_ && event->type() == QEvent::Resize)
        SetPointListColumns(pointList_);
    else if (watched == eventList_ && event->type() == QEvent::Resize)
        SetEventListColumns(eventList_);
    else if (watched == pointList_ && event->type() == QEvent::FontChange)
        pointList_->setMinimumWidth(PointListMinimumWidth(pointList_));
    else if (watched == eventList_ && event->type() == QEvent::FontChange)
        eventList_->setMinimumWidth(EventListMinimumWidth(eventList_));
    if (watched == pointList_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && pointList_->currentIndex().isValid()) {
            OpenPoint(pointList_->currentIndex());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// When stale_ is clear, the application's own Base colour is put back.
void CConsoleDlg::ShowStale()
{
    // Out-of-date lists are drawn on grey, but stay readable and can still
    // be scrolled.
    for (QTableView* view : {pointList_, eventList_, alarmPanel_->view()}) {
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, stale_ ? kStaleBackground : QApplication::palette().color(QPalette::Base));
        view->setPalette(palette);
    }
}

std::int64_t CConsoleDlg::Now() const { return clock_.Now(); }

QString CConsoleDlg::DatabaseStatus() const { return databaseStatus_->text(); }

QString CConsoleDlg::ReceiverStatus() const { return receiverStatus_->text(); }

// receiverSeen_ latches, so once any host has been reported, later empty reports are shown as a
// warning rather than hidden. With no active host, the section is red and names the standby host
// if there is one.
void CConsoleDlg::ShowReceivers(const QString& active, const QString& standby)
{
    receiverSeen_ = receiverSeen_ || !active.isEmpty() || !standby.isEmpty();
    // A desk's own window on the station's database keeps no receiver row:
    // until a service has been seen, nothing is said.
    if (!receivers_.IsConnected() || !receiverSeen_) {
        CStatusLine::SetSection(receiverStatus_, QString());
        return;
    }
    if (active.isEmpty()) {
        CStatusLine::SetSection(receiverStatus_,
                                standby.isEmpty() ? QStringLiteral("Ни один сервер станции не принимает отчёты.")
                                                  : QStringLiteral("Ни один сервер станции не принимает отчёты; "
                                                                   "в резерве: %1.")
                                                        .arg(standby),
                                true);
        return;
    }
    CStatusLine::SetSection(receiverStatus_,
                            standby.isEmpty()
                                ? QStringLiteral("Приём: %1; резервного сервера нет.").arg(active)
                                : QStringLiteral("Приём: %1; в резерве: %2.").arg(active, standby));
}

// Unchanged text with the same warning state is skipped, so databaseStatusChanged fires only when
// the section really changes.
void CConsoleDlg::ShowDatabase(const QString& text, bool warning)
{
    if (databaseStatus_->text() == text && CStatusLine::IsWarning(databaseStatus_) == warning)
        return;
    CStatusLine::SetSection(databaseStatus_, text, warning);
    emit databaseStatusChanged(text, warning);
}

// lastTry_ is set before opening, so a failed attempt also waits a full reconnect interval before
// OnTimer tries again.
bool CConsoleDlg::Connect()
{
    lastTry_ = clock_.Now();
    // Events are read from the start of yesterday relative to this attempt.
    if (!feed_.Open(CAlarmBook::StartOfYesterday(lastTry_)))
        return false; // failed told why
    // Staleness is cleared before Load, so OpenAlarmsChanged at the end of the load writes a title
    // without the no-database suffix.
    stale_ = false;
    ShowStale();
    lastLoaded_ = clock_.Now();
    Load();
    ShowDatabase(QStringLiteral("База данных станции: %1.").arg(feed_.target().description), false);
    return true;
}

// Ignored once stopped, so a shut-down window's status and title stay as they were.
void CConsoleDlg::OnFailed(const QString& reason)
{
    if (stopped_)
        return;
    // What is shown stays, marked as what the database held when it was
    // last reached.
    stale_ = true;
    ShowStale();
    // The time note appears only after at least one successful load, because lastLoaded_ stays 0
    // until then.
    const QString since = lastLoaded_ > 0
        ? QStringLiteral(" Списки показаны на %1 и могут быть устаревшими.").arg(FormatTimeOrEmpty(lastLoaded_, "%H:%M:%S"))
        : QString();
    // The interval shown is 5000 / 1000 = 5 seconds.
    ShowDatabase(QStringLiteral("Нет связи с базой данных: %1.%2 Повторное подключение каждые %3 с.")
                     .arg(reason)
                     .arg(since)
                     .arg(kReconnectIntervalMs / 1000),
                 true);
    // Rewrites the title so it carries the no-database suffix.
    OpenAlarmsChanged();
}

// While the feed is open, it is checked once every kCheckIntervalMs / 1000 = 2 seconds, and a
// successful check moves lastLoaded_. While it is closed, Connect is retried every 5 seconds. The
// alarm sound is ticked on every pass with the open count.
void CConsoleDlg::OnTimer()
{
    if (stopped_)
        return;
    const std::int64_t now = clock_.Now();
    if (feed_.IsOpen()) {
        // The lists are as fresh as the last answer of the database.
        static_assert(kCheckIntervalMs % kTimerMs == 0);
        if (now - lastTry_ >= kCheckIntervalMs / 1000) {
            lastTry_ = now;
            if (feed_.Check())
                lastLoaded_ = now;
        }
    } else if (now - lastTry_ >= kReconnectIntervalMs / 1000) {
        Connect();
    }
    if (alarmSound_.Tick(now, alarms_.OpenCount()))
        CStatusLine::SetSection(soundStatus_, QString());
}

// Returns an empty name for a serial the feed's register does not hold.
QString CConsoleDlg::PointName(std::uint32_t serial) const
{
    const auto& points = feed_.points();
    const auto found = points.find(serial);
    return found == points.end() ? QString() : found->second.name;
}

QString CConsoleDlg::ShownName(std::uint32_t serial, const QString& name)
{
    return name.isEmpty() ? CPointBase::SerialName(serial) : name;
}

// Events for serials missing from the register still get a row, named by serial, so their last
// code can be shown.
int CConsoleDlg::PointRow(std::uint32_t serial)
{
    const int row = points_.FindRow(serial);
    return row >= 0 ? row : points_.InsertTop(ShownName(serial, PointName(serial)), serial);
}

// The point name may be empty here; an empty taker gives an empty "taken" text.
CAlarmListModel::Row CConsoleDlg::RowOf(const CStationFeed::T_ALARM_ROW& row) const
{
    CAlarmListModel::Row shown;
    shown.alarm = row.alarm;
    shown.name = PointName(row.alarm.serial);
    shown.taken = TakenText(row.takenBy, row.takenHost);
    return shown;
}

// Models are cleared inside a rebuild bracket. lastCode_ is emptied so it holds only codes from
// the current event set.
void CConsoleDlg::Load()
{
    points_.BeginRebuild();
    events_.BeginRebuild();
    points_.Clear();
    events_.Clear();
    lastCode_.clear();
    // Each point goes in at the top, so the register's iteration order ends up reversed in the
    // unsorted list.
    for (const auto& [serial, point] : feed_.points())
        points_.InsertTop(ShownName(serial, point.name), serial);
    events_.Reserve(feed_.events().size());
    // Events are taken in feed order, each at the top, so the last one read ends first.
    // lastCode_.insert overwrites, so a serial keeps the code of its last event in that order.
    for (const CStationFeed::T_EVENT_ROW& row : feed_.events()) {
        const T_EVENT event = row.event;
        const std::uint32_t serial = event.serial;
        if (serial == 0)
            continue; // the server's own events name no point
        events_.InsertTop(PointName(serial), event);
        points_.SetEvent(PointRow(serial), event.code);
        lastCode_.insert(serial, event.code);
    }
    points_.EndRebuild();
    events_.EndRebuild();
    // Alarms are rebuilt after the other models, and this ends with OpenAlarmsChanged.
    LoadAlarms();
}

// shownAlarms_ is reset to exactly the feed's alarm ids. OnAlarmsChanged relies on it to tell new
// alarms from known ones.
void CConsoleDlg::LoadAlarms()
{
    std::vector<CAlarmListModel::Row> open;
    std::vector<CAlarmListModel::Row> acked;
    shownAlarms_.clear();
    for (const auto& [id, row] : feed_.alarms()) {
        (row.alarm.IsOpen() ? open : acked).push_back(RowOf(row));
        shownAlarms_.insert(id);
    }
    // Oldest raised first, with ties broken by id. For example, two alarms both raised at 100 with
    // ids 7 and 5 put 5 first.
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
        return std::pair(a.alarm.raisedAt, a.alarm.id) < std::pair(b.alarm.raisedAt, b.alarm.id);
    });
    // Acknowledged alarms are ordered by acknowledgement time, with a missing time counted as 0 so
    // it sorts first, then by id.
    std::sort(acked.begin(), acked.end(), [](const auto& a, const auto& b) {
        return std::pair(a.alarm.ackedAt.value_or(0), a.alarm.id) < std::pair(b.alarm.ackedAt.value_or(0), b.alarm.id);
    });
    alarms_.Reset(std::move(open), std::move(acked));
    OpenAlarmsChanged();
}

void CConsoleDlg::OnEventsAdded(int first, int count)
{
    const auto& rows = feed_.events();
    // The range is clamped to the rows present. For example, first 10 and count 5 with 12 rows
    // process only rows 10 and 11.
    for (int i = first; i < first + count && i < static_cast<int>(rows.size()); ++i) {
        const T_EVENT event = rows[static_cast<std::size_t>(i)].event;
        const std::uint32_t serial = event.serial;
        if (serial == 0)
            continue;
        events_.InsertTop(PointName(serial), event);
        points_.SetEvent(PointRow(serial), event.code);
        lastCode_.insert(serial, event.code);
    }
}

// Ids no longer in the feed are skipped. Open unseen alarms are appended, and open known ones get
// their taken text updated. Closed alarms still in the open list are acknowledged in place, and
// closed unseen ones force one full reload after the loop. Sound and alert are raised once, for
// the newest added alarm.
void CConsoleDlg::OnAlarmsChanged(const std::vector<std::int64_t>& ids)
{
    const auto& rows = feed_.alarms();
    const CStationFeed::T_ALARM_ROW* newest = nullptr;
    bool reload = false;
    for (const std::int64_t id : ids) {
        const auto found = rows.find(id);
        if (found == rows.end())
            continue;
        const CStationFeed::T_ALARM_ROW& row = found->second;
        const bool shown = shownAlarms_.count(id) > 0;
        if (row.alarm.IsOpen()) {
            if (!shown) {
                alarms_.AddOpen(RowOf(row));
                shownAlarms_.insert(id);
                // Uses >=, so among equal raise times the later id in the list wins.
                if (newest == nullptr || row.alarm.raisedAt >= newest->alarm.raisedAt)
                    newest = &row;
            } else {
                alarms_.SetTaken(id, TakenText(row.takenBy, row.takenHost));
            }
        } else if (alarms_.FindOpen(id) != nullptr) {
            alarms_.Acknowledge(row.alarm);
        } else if (!shown) {
            // Acknowledged before this console saw it open: the list is
            // built again in its order.
            reload = true;
        }
    }
    // Reloading after the loop rebuilds the list once, however many such ids arrived. newest
    // points into the feed's map, which LoadAlarms only reads.
    if (reload)
        LoadAlarms();
    if (newest != nullptr)
        AlarmsRaised(*newest);
    OpenAlarmsChanged();
}

// Serials arrive as 64-bit values and are narrowed to 32 bits. A serial missing from the register
// renames its rows to an empty name.
void CConsoleDlg::OnPointsChanged(const std::vector<std::int64_t>& serials)
{
    for (const std::int64_t value : serials) {
        const auto serial = static_cast<std::uint32_t>(value);
        const QString name = PointName(serial);
        alarms_.RenamePoint(serial, name);
        events_.RenamePoint(serial, name);
    }
    // Renames are rare: the point list is built again with the new names.
    points_.BeginRebuild();
    points_.Clear();
    // Register points get back the code of their last event. The following loop re-adds serials
    // that have events but no register entry, under their serial name.
    for (const auto& [serial, point] : feed_.points()) {
        const int row = points_.InsertTop(ShownName(serial, point.name), serial);
        if (const auto code = lastCode_.constFind(serial); code != lastCode_.cend())
            points_.SetEvent(row, *code);
    }
    for (auto code = lastCode_.cbegin(); code != lastCode_.cend(); ++code)
        if (feed_.points().count(code.key()) == 0)
            points_.SetEvent(points_.InsertTop(ShownName(code.key(), QString()), code.key()), code.value());
    points_.EndRebuild();
    OpenAlarmsChanged();
}

// The sound plays for each batch of new alarms, and alarmSound_ is told when, for its repeats. The
// alert text is the point's shown name, a line break, then the event text.
void CConsoleDlg::AlarmsRaised(const CStationFeed::T_ALARM_ROW& newest)
{
    const std::int64_t now = clock_.Now();
    player_.Play(QString::fromUtf16(CAlarmSound::kAlarmSound));
    alarmSound_.AlarmRaised(now);
    const QString text = ShownName(newest.alarm.serial, PointName(newest.alarm.serial)) + QStringLiteral("\r\n") + EventText(newest.alarm.code).text;
    // An alert that is already open is updated in place, so a burst of alarms keeps a single alert
    // on screen.
    if (alertOpen_) {
        alert_->Update(text);
        return;
    }
    alertOpen_ = true;
    // The first position is {-1, -1} until an alert has been closed once.
    alert_->Show(alertPosition_, CEventPipeline::kAlertCaption, text);
}

// Open alarms are counted per point. For example, two open alarms on serial 12 give {12: 2} for
// the point marks.
void CConsoleDlg::OpenAlarmsChanged()
{
    setWindowTitle(TitleFor(alarms_.OpenCount(), stale_));
    QHash<std::uint32_t, int> open;
    for (const CAlarmListModel::Row& row : alarms_.OpenRows())
        ++open[row.alarm.serial];
    points_.SetOpenAlarms(std::move(open));
    alarmPanel_->RefreshHidden();
}

// The actor is the operator name, or host_ when none is set. Each id gets its own clock reading.
// The first refused write stops the loop, and those already written stay acknowledged.
void CConsoleDlg::AcknowledgeAlarms(const std::vector<std::int64_t>& ids, const QString& comment)
{
    const QString by = operator_.isEmpty() ? host_ : operator_;
    for (const std::int64_t id : ids) {
        const std::int64_t now = clock_.Now();
        if (!feed_.Acknowledge(id, by, host_, now, comment))
            break; // failed told why
        // Shown at once, not at the notification, so that the selection
        // moves on to the next open alarm and Enter, Enter works through
        // a storm here as on the desk.
        if (const T_ALARM* open = alarms_.FindOpen(id)) {
            T_ALARM acked = *open;
            acked.ackedAt = now;
            acked.ackedBy = by;
            acked.ackedHost = host_;
            acked.comment = comment;
            alarms_.Acknowledge(acked);
        }
    }
    // Runs even after a refusal, so the count and marks match the alarms acknowledged so far.
    OpenAlarmsChanged();
}

void CConsoleDlg::MuteAlarmSound() { alarmSound_.Mute(clock_.Now()); }

// Only an open, valid current row is taken. The first Take is not forced. A refusal with no error
// but a named taker means another operator holds the alarm, and only then is the user asked.
void CConsoleDlg::TakeSelected()
{
    if (!TakesCommands())
        return;
    const QModelIndex current = alarmPanel_->view()->currentIndex();
    if (!current.isValid() || !current.data(CAlarmListModel::OpenRole).toBool())
        return;
    const std::int64_t id = current.data(CAlarmListModel::AlarmIdRole).toLongLong();
    const QString by = operator_.isEmpty() ? host_ : operator_;
    CStationFeed::T_TAKE taken = feed_.Take(id, by, host_, clock_.Now(), false);
    if (!taken.ok && taken.error.isEmpty() && !taken.takenBy.isEmpty()) {
        const QString question = QStringLiteral("Тревогу уже взял в работу %1. Взять её в работу вместо него?")
                                     .arg(taken.takenHost.isEmpty()
                                              ? taken.takenBy
                                              : QStringLiteral("%1 (%2)").arg(taken.takenBy, taken.takenHost));
        // TakesCommands is checked again after the modal question, since the window may have
        // stopped or the connection dropped while it was open.
        if (!confirmTakeOver || !confirmTakeOver(question) || !TakesCommands())
            return;
        taken = feed_.Take(id, by, host_, clock_.Now(), true);
    }
    // An error is shown only while the feed is open. With a lost connection, OnFailed's message
    // stays in place.
    if (!taken.ok && !taken.error.isEmpty() && feed_.IsOpen())
        ShowDatabase(taken.error, true);
}

// The journal is modal and reads the same station target; it does nothing once stopped.
void CConsoleDlg::OpenJournal()
{
    if (stopped_)
        return;
    CHistoryDlg dialog(clock_, feed_.target(), this);
    dialog.exec();
}

void CConsoleDlg::OpenPoint(const QModelIndex& row)
{
    if (!row.isValid() || !TakesCommands())
        return;
    // The serial comes from column 0's UserRole of the clicked row, so this works for an index
    // from the sort model. A serial missing from the register opens with empty fields.
    const auto serial = row.siblingAtColumn(0).data(Qt::UserRole).toUInt();
    CStationFeed::T_POINT_ROW point;
    if (const auto found = feed_.points().find(serial); found != feed_.points().end())
        point = found->second;
    CStationPointDlg dialog(serial, point.name, point.description, point.phone, this);
    // The dialog's save callback returns an empty string on success and the feed's error text
    // otherwise.
    dialog.save = [this, serial](const QString& name, const QString& description, const QString& phone) {
        return feed_.SavePoint(serial, {name, description, phone}) ? QString() : feed_.error();
    };
    dialog.exec();
}

// Shutdown runs only once. The timer and watcher stop before the feed is closed, any open close
// question is dismissed, and the layout is saved while the widgets still exist.
void CConsoleDlg::done(int result)
{
    if (!stopped_) {
        stopped_ = true;
        timer_.stop();
        receivers_.Stop();
        if (closeQuestion_)
            closeQuestion_->close();
        alert_->Close();
        SaveLayout();
        feed_.Close();
    }
    QDialog::done(result);
}

// While stopped, or while a close question is already open, the dialog closes without asking
// again. The question deletes itself on close, and the QPointer then clears.
void CConsoleDlg::reject()
{
    if (stopped_ || closeQuestion_) {
        QDialog::reject();
        return;
    }
    auto* question = new QMessageBox(QMessageBox::Question, kWindowTitle, kCloseQuestion,
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    closeQuestion_ = question;
    const int answer = question->exec();
    // stopped_ is checked because Stop may have run while the question was open, and calling done
    // again would be useless.
    if (answer == QMessageBox::Yes && !stopped_)
        done(QDialog::Rejected);
}

// Closes with Accepted and no question. An open close question is closed by done, so reject's exec
// returns and sees stopped_.
void CConsoleDlg::Stop()
{
    if (!stopped_)
        done(QDialog::Accepted);
}
