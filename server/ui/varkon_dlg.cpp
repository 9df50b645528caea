#include "server/ui/varkon_dlg.h"

#include "common/dialog_units.h"
#include "server/link/gprs_link.h"
#include "server/model/event_codes.h"
#include "common/format_time.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/alarm_status.h"
#include "server/ui/alert_window.h"
#include "server/ui/desktop_alert.h"
#include "server/ui/history_dlg.h"
#include "server/ui/modem_notice.h"
#include "server/ui/modem_status_label.h"
#include "server/ui/report_list.h"
#include "server/ui/setup_dlg.h"
#include "server/ui/signal_info_dlg.h"
#include "server/ui/status_line.h"
#include "common/settings_store.h"
#include "server/lists/point_sort_model.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <array>

const QString CVarkonDlg::kStopQuestion = QStringLiteral("Остановить сервер мониторинга?");
const QString CVarkonDlg::kCheckingAddressText = QStringLiteral("Внешний IP: запрашивается у службы…");

namespace {

constexpr int kJournalCommand = 32772;
constexpr Qt::Key kJournalKey = Qt::Key_F3;
// The marks of points with open alarms follow the alarms this soon: a storm
// reorders the point list a few times a second, not at every alarm.
constexpr int kPointMarksMs = 250;
// Lines of the status line that fit in the template's height under the lists.
constexpr int kStatusLinesInTemplate = 3;
constexpr int kStatusRefreshMs = 1000;
const QString kWindowTitle = QStringLiteral("Сервер мониторинга");

} // namespace

CVarkonDlg::CVarkonDlg(const CClock& clock, CSoundPlayer* sound, QWidget* parent)
    : QDialog(parent),
      alert_(new CDesktopAlert(this)),
      core_(std::make_unique<CServerCore>(clock, sound ? *sound : ownSound_, *alert_))
{
    connect(alert_, &CDesktopAlert::closed, this, [this](QPoint at) { core_->pipeline().AlertClosed(at); });
    connect(core_.get(), &CServerCore::receiveError, this, &CVarkonDlg::ShowReceiveError);
    connect(core_.get(), &CServerCore::warning, this, &CVarkonDlg::ShowMessage);
    connect(core_.get(), &CServerCore::listenFailed, this, &CVarkonDlg::ShowListenFailure);
    connect(core_.get(), &CServerCore::modemMessage, this, &CVarkonDlg::ShowModemMessage);
    connect(core_.get(), &CServerCore::modemError, this, &CVarkonDlg::ShowModemError);
    CreateControls();
    connect(core_.get(), &CServerCore::externalAddressChecked, this,
            [this](const QString& status, bool warning) { CStatusLine::SetSection(statusText_, status, warning); });
    connect(core_.get(), &CServerCore::externalAddressCheckStarted, this, [this] {
        const QString& known = core_->externalIp;
        CStatusLine::SetSection(statusText_, known.isEmpty()
                                                 ? kCheckingAddressText
                                                 : QStringLiteral("Внешний IP: %1 (проверяется снова…)").arg(known));
    });
    connect(core_.get(), &CServerCore::listeningChanged, this, &CVarkonDlg::ShowListening);
    connect(&ownSound_, &CSoundOutput::noAudioOutput, this,
            [this](const QString& text) { CStatusLine::SetSection(soundStatus_, text, true); });
    // The end of the desktop session stops the server as a stop signal does.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { Stop(); });
    CAlarmBook& book = core_->alarmBook();
    connect(&book, &CAlarmBook::openCountChanged, this, &CVarkonDlg::AlarmsChanged);
    connect(&book, &CAlarmBook::storeStatusChanged, alarmStatus_, &CAlarmStatus::Refresh);
    connect(alarmPanel_, &CAlarmPanel::soundMuted, alarmStatus_, &CAlarmStatus::Refresh);
    connect(alert_, &CDesktopAlert::clicked, this, &CVarkonDlg::ShowNewestAlarm);
    auto* statusTimer = new QTimer(this);
    statusTimer->setInterval(kStatusRefreshMs);
    connect(statusTimer, &QTimer::timeout, alarmStatus_, &CAlarmStatus::Refresh);
    statusTimer->start();
    CreateModemStatus(clock);
    connect(&core_->alarms(), &QAbstractItemModel::rowsInserted, this, [this] { openAlarmsTimer_.start(); });
    connect(&core_->alarms(), &QAbstractItemModel::modelReset, this, [this] { openAlarmsTimer_.start(); });
    connect(&book, &CAlarmBook::openCountChanged, this, [this] { openAlarmsTimer_.start(); });
    core_->StartUp();
    ShowRestoredAlarms();
    AlarmsChanged();
    MarkAlarmedPoints();
}

QString CVarkonDlg::TitleFor(int openAlarms)
{
    return openAlarms > 0 ? kWindowTitle + QStringLiteral(" — открытых тревог: %1").arg(openAlarms) : kWindowTitle;
}

QString CVarkonDlg::AlertSummary() const
{
    const CAlarmBook& book = core_->alarmBook();
    const T_ALARM* newest = book.NewestOpen();
    if (newest == nullptr)
        return {};
    QString point = book.PointName(newest->serial);
    if (point.isEmpty())
        point = CPointBase::SerialName(newest->serial);
    return QStringLiteral("Открытых тревог: %1\n%2\n%3\n%4")
        .arg(book.OpenCount())
        .arg(point, EventText(newest->code).text, FormatTimeOrEmpty(newest->raisedAt, "%d.%m.%Y %H:%M"));
}

void CVarkonDlg::AlarmsChanged()
{
    const int open = core_->alarmBook().OpenCount();
    setWindowTitle(TitleFor(open));
    if (open == 0)
        alert_->Close(); // the last open alarm was acknowledged
    else
        alert_->Update(AlertSummary());
    alarmStatus_->Refresh();
}

void CVarkonDlg::ShowNewestAlarm()
{
    const T_ALARM* newest = core_->alarmBook().NewestOpen();
    // Out of the task bar if it was minimised, but maximised or not as the
    // operator left it.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (newest != nullptr)
        alarmPanel_->SelectAlarm(newest->id);
    else
        alarmList_->setFocus(Qt::OtherFocusReason);
}

void CVarkonDlg::ShowRestoredAlarms()
{
    // Alarms still open from before the start are as urgent as new ones:
    // the alert comes up with their count and the newest.
    const T_ALARM* newest = core_->alarmBook().NewestOpen();
    if (newest == nullptr || core_->pipeline().alertOpen())
        return;
    T_EVENT event{};
    event.serial = newest->serial;
    event.code = newest->code;
    event.time = newest->raisedAt;
    core_->pipeline().ShowAlert(event);
}

CVarkonDlg::~CVarkonDlg() { core_.reset(); }

void CVarkonDlg::CreateControls()
{
    setObjectName(QStringLiteral("varkonDlg"));
    setWindowTitle(kWindowTitle);
    setWindowIcon(QIcon(QStringLiteral(":/server/app_icon.svg")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The template, wider than the original so that the alarm list holds its
    // longest texts whole at its column shares; the window grows from there.
    // The lists never get less height than the template gives them, measured
    // in the standard font, less a few lines for the status line under them.
    const QSize lists = DialogRect(this, 0, 0, 674, 347 - kStatusLinesInTemplate * 8).size();
    resize(DialogRect(this, 0, 0, 688, 361).size());
    CreateStatusLine();

    // Table views, because a tree view re-lays out every row it holds
    // whenever rows are inserted, which costs milliseconds per announcement
    // once the event list holds a day's 200,000 rows.
    pointList_ = MakeReportList(this, QStringLiteral("pointList"), 1002, QRect());
    alarmPanel_ = new CAlarmPanel(*core_, this);
    alarmList_ = alarmPanel_->view();
    alarmStatus_ = new CAlarmStatus(*core_, *statusLine_, this);
    connect(&core_->alarmBook(), &CAlarmBook::openCountChanged, alarmPanel_, &CAlarmPanel::RefreshHidden);
    eventList_ = MakeReportList(this, QStringLiteral("eventList"), 1005, QRect());

    auto* journal = MakePictureButton(this, QStringLiteral("Журнал (F3)"), QStringLiteral("journalButton"),
                                      kJournalCommand, QStringLiteral(":/server/icons/info.svg"),
                                      QStringLiteral(":/server/icons/info.svg"), QRect());
    connect(journal, &QPushButton::clicked, this, &CVarkonDlg::OpenJournal);
    auto* settings = MakePictureButton(this, QStringLiteral("Установки"), QStringLiteral("settingsButton"), 1006,
                                       QStringLiteral(":/server/buttons/settings.svg"),
                                       QStringLiteral(":/server/buttons/settings_hot.svg"), QRect());
    settings->setDefault(true);
    connect(settings, &QPushButton::clicked, this, &CVarkonDlg::OpenSettings);
    auto* cancel = MakePictureButton(this, QStringLiteral("Отмена"), QStringLiteral("cancelButton"), 2,
                                     QStringLiteral(":/server/buttons/cancel.svg"),
                                     QStringLiteral(":/server/buttons/cancel_hot.svg"), QRect());
    connect(cancel, &QPushButton::clicked, this, &CVarkonDlg::reject);
    auto* journalKey = new QShortcut(QKeySequence(kJournalKey), this);
    connect(journalKey, &QShortcut::activated, this, &CVarkonDlg::OpenJournal);

    // The buttons stand over the alarm list, at the right; the operator
    // moves the splitters between the lists, and the window keeps them.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(journal);
    buttons->addWidget(settings);
    buttons->addWidget(cancel);
    auto* alarmSide = new QWidget(this);
    alarmSide->setObjectName(QStringLiteral("alarmSide"));
    auto* alarmColumn = new QVBoxLayout(alarmSide);
    alarmColumn->setContentsMargins(0, 0, 0, 0);
    alarmColumn->addLayout(buttons);
    alarmColumn->addWidget(alarmPanel_, 1);
    upperSplitter_ = new QSplitter(Qt::Horizontal, this);
    upperSplitter_->setObjectName(QStringLiteral("upperSplitter"));
    upperSplitter_->setChildrenCollapsible(false);
    upperSplitter_->addWidget(pointList_);
    upperSplitter_->addWidget(alarmSide);
    mainSplitter_ = new QSplitter(Qt::Vertical, this);
    mainSplitter_->setObjectName(QStringLiteral("mainSplitter"));
    mainSplitter_->setChildrenCollapsible(false);
    mainSplitter_->addWidget(upperSplitter_);
    mainSplitter_->addWidget(eventList_);
    mainSplitter_->setMinimumSize(lists);
    // The template's shares: the point list 266 of 666 units wide, the
    // upper lists 151 of 338 units high.
    upperSplitter_->setSizes({266, 400});
    upperSplitter_->setStretchFactor(0, 266);
    upperSplitter_->setStretchFactor(1, 400);
    mainSplitter_->setSizes({151 + 26, 187});
    mainSplitter_->setStretchFactor(0, 151);
    mainSplitter_->setStretchFactor(1, 187);
    auto* layout = new QVBoxLayout(this);
    const int margin = DialogRect(this, 0, 0, 7, 7).width();
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(mainSplitter_, 1);
    layout->addWidget(statusLine_);

    const auto icons = EventImageList();
    core_->points().SetIcons(icons);
    core_->events().SetIcons(icons);
    pointSort_ = new CPointSortModel(core_->points(), this);
    pointList_->setModel(pointSort_);
    eventList_->setModel(&core_->events());
    // A click on a header sorts the points by it; a third click gives back
    // the list's own order. Points with open alarms stay on top.
    pointList_->horizontalHeader()->setSortIndicatorClearable(true);
    pointList_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    pointList_->setSortingEnabled(true);
    pointList_->horizontalHeader()->setSectionsClickable(true);
    pointList_->installEventFilter(this);
    eventList_->installEventFilter(this);
    openAlarmsTimer_.setSingleShot(true);
    openAlarmsTimer_.setInterval(kPointMarksMs);
    connect(&openAlarmsTimer_, &QTimer::timeout, this, &CVarkonDlg::MarkAlarmedPoints);

    // The window writes in a slightly smaller font than the standard one,
    // as its template asks (8 points); every control takes its size from it.
    QFont font = this->font();
    font.setPointSizeF(8);
    setFont(font);
    // The lists keep the template's height at least, and the width their
    // texts need, so that the window fits a screen scaled to 150 %.
    const QSize needed = mainSplitter_->minimumSizeHint();
    mainSplitter_->setMinimumSize(needed.width(), std::max(needed.height(), lists.height()));

    eventList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(eventList_, &QWidget::customContextMenuRequested, this, &CVarkonDlg::ShowEventMenu);
    connect(pointList_, &QAbstractItemView::doubleClicked, this, &CVarkonDlg::OpenPoint);
    RestoreLayout();
}

void CVarkonDlg::SetColumnWidths()
{
    SetPointListColumns(pointList_);
    SetEventListColumns(eventList_);
}

void CVarkonDlg::MarkAlarmedPoints()
{
    QHash<std::uint32_t, int> open;
    for (const CAlarmListModel::Row& row : core_->alarms().OpenRows())
        ++open[row.alarm.serial];
    core_->points().SetOpenAlarms(std::move(open));
}

namespace {

const QString kGeometryName = QStringLiteral("Main window");
const QString kMainSplitterName = QStringLiteral("Main window splitter");
const QString kUpperSplitterName = QStringLiteral("Main window upper splitter");
const QString kWindowsSection = QStringLiteral("Windows");

CSettingsStore WindowStore() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

QByteArray Saved(const QString& name)
{
    return QByteArray::fromBase64(WindowStore().GetString(kWindowsSection, name, QString()).toLatin1());
}

void Save(const QString& name, const QByteArray& state)
{
    WindowStore().WriteString(kWindowsSection, name, QString::fromLatin1(state.toBase64()));
}

} // namespace

void CVarkonDlg::RestoreLayout()
{
    if (const QByteArray geometry = Saved(kGeometryName); !geometry.isEmpty())
        restoreGeometry(geometry);
    if (const QByteArray state = Saved(kMainSplitterName); !state.isEmpty())
        mainSplitter_->restoreState(state);
    if (const QByteArray state = Saved(kUpperSplitterName); !state.isEmpty())
        upperSplitter_->restoreState(state);
}

void CVarkonDlg::SaveLayout() const
{
    Save(kGeometryName, saveGeometry());
    Save(kMainSplitterName, mainSplitter_->saveState());
    Save(kUpperSplitterName, upperSplitter_->saveState());
}

void CVarkonDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FitStatusLine();
}

void CVarkonDlg::CreateModemStatus(const CClock& clock)
{
    // The modem's section, at the right end of the status line.
    modemStatus_ = new CModemStatusLabel(clock, statusLine_);
    if (auto* row = qobject_cast<QBoxLayout*>(statusLine_->layout()))
        row->addWidget(modemStatus_, 1);
    modemNotice_ = new CModemNotice(this);
    connect(modemStatus_, &CModemStatusLabel::changed, this, &CVarkonDlg::FitStatusLine);
    connect(&core_->modem(), &CModemLink::statusChanged, modemStatus_, &CModemStatusLabel::SetStatus);
    connect(modemStatus_, &CModemStatusLabel::notice, modemNotice_, &CModemNotice::Show);
    FitStatusLine();
}

void CVarkonDlg::CreateStatusLine()
{
    statusLine_ = new CStatusLine(this);
    listenStatus_ = statusLine_->AddSection(QStringLiteral("listenStatus"));
    // The public address check's status text.
    statusText_ = statusLine_->AddSection(QStringLiteral("statusText"), 1003);
    soundStatus_ = statusLine_->AddSection(QStringLiteral("soundStatus"));
    // Connections the server closed because they delivered no report in
    // time or gave their room to newer ones; shown once there are any.
    QLabel* idleStatus = statusLine_->AddSection(QStringLiteral("idleStatus"));
    connect(&core_->link(), &CGprsLink::idleClosedChanged, idleStatus, [idleStatus](std::uint64_t count) {
        CStatusLine::SetSection(idleStatus, QStringLiteral("Закрыто соединений, не передавших отчёт: %1").arg(count));
    });
    connect(statusLine_, &CStatusLine::textChanged, this, &CVarkonDlg::FitStatusLine);
}

void CVarkonDlg::FitStatusLine()
{
    if (statusLine_ == nullptr || layout() == nullptr || fitting_)
        return;
    fitting_ = true;
    // Under the event list, across its width, as high as its texts need
    // there; the lists give up what they can spare above their template's
    // room, and the window grows for the rest.
    const QMargins margins = layout()->contentsMargins();
    const int height = statusLine_->NeededHeight(width() - margins.left() - margins.right());
    statusLine_->setFixedHeight(height);
    statusLine_->setVisible(height > 0);
    // At once, not at the next pass of the event loop: the window grows
    // before anything is drawn cut.
    layout()->activate();
    fitting_ = false;
}

void CVarkonDlg::ShowListening(const QString& failure)
{
    if (failure.isEmpty()) {
        CStatusLine::SetSection(listenStatus_,
                                QStringLiteral("Приём отчётов на порту %1.").arg(core_->link().ListeningPort()));
        // The box about a failure that has since been mended goes.
        if (listenBox_)
            listenBox_->close();
    } else {
        CStatusLine::SetSection(listenStatus_, failure, true);
    }
}

bool CVarkonDlg::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == pointList_ || watched == eventList_) && event->type() == QEvent::Resize)
        SetColumnWidths();
    // Wide enough, in their font, for the columns to hold their widest texts.
    if (watched == pointList_ && event->type() == QEvent::FontChange)
        pointList_->setMinimumWidth(PointListMinimumWidth(pointList_));
    else if (watched == eventList_ && event->type() == QEvent::FontChange)
        eventList_->setMinimumWidth(EventListMinimumWidth(eventList_));
    // The list would pass Enter on to the window, whose default button
    // ("Установки") would then open as well.
    if (watched == pointList_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && pointList_->currentIndex().isValid()) {
            OpenPoint(pointList_->currentIndex());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CVarkonDlg::OpenPoint(const QModelIndex& row)
{
    CPointListModel& points = core_->points();
    if (core_->IsShutDown() || !row.isValid())
        return;
    // The view shows the points sorted; the dialog and the renaming work on
    // the point list's own rows.
    const QModelIndex source = row.model() == pointSort_ ? pointSort_->mapToSource(row) : row;
    if (!source.isValid() || source.model() != &points || source.row() >= points.rowCount())
        return;
    const QPersistentModelIndex kept = source.siblingAtColumn(0);
    CPointBase& base = core_->pointBase();
    CSignalInfoDlg dialog(kept.data(Qt::UserRole).toUInt(), base, core_->externalIp, core_->ServerPort(),
                          core_->smsSender(), this);
    const int result = dialog.exec();
    if (core_->IsShutDown())
        return;
    if (result == QDialog::Accepted) {
        // Rows above it may have come meanwhile: the kept index follows its row.
        const int index = base.FindPoint(dialog.serial);
        if (index >= 0) {
            // A cleared name shows the serial number.
            const QString name = base.DisplayName(index);
            if (kept.isValid())
                points.SetName(kept, name);
            // Its alarms and events are listed under the new name too.
            core_->alarms().RenamePoint(dialog.serial, name);
            core_->events().RenamePoint(dialog.serial, name);
        }
    } else if (dialog.serial == 0) {
        core_->pipeline().RefreshLists();
    }
}

void CVarkonDlg::OpenSettings()
{
    CSetupDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    core_->SettingsChanged();
    alarmStatus_->Refresh();
}

void CVarkonDlg::OpenJournal()
{
    if (core_->IsShutDown())
        return;
    core_->SaveJournal();
    CHistoryDlg dialog(core_->pointBase().Clock(), this);
    dialog.exec();
}

void CVarkonDlg::ShowEventMenu(const QPoint& at)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("eventMenu"));
    QAction* journal =
        menu.addAction(QIcon(QStringLiteral(":/server/icons/info.svg")), QStringLiteral("Журнал\tF3"));
    journal->setData(kJournalCommand);
    connect(journal, &QAction::triggered, this, &CVarkonDlg::OpenJournal);
    menu.exec(eventList_->viewport()->mapToGlobal(at));
}

void CVarkonDlg::ShowMessage(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("messageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void CVarkonDlg::ShowReceiveError()
{
    // One box at a time, and never modal: the other connections keep
    // being served while it is open. Later errors are counted in it.
    if (errorBox_) {
        errorBox_->setInformativeText(QStringLiteral("Ещё ошибок: %1").arg(++moreErrors_));
        return;
    }
    moreErrors_ = 0;
    errorBox_ = new QMessageBox(QMessageBox::Warning, windowTitle(), QStringLiteral("Error occurred"),
                                QMessageBox::Ok, this);
    errorBox_->setObjectName(QStringLiteral("receiveErrorBox"));
    errorBox_->setAttribute(Qt::WA_DeleteOnClose);
    errorBox_->open();
}

void CVarkonDlg::ShowListenFailure(const QString& text)
{
    // Stays on screen until the operator closes it; a later failure replaces
    // its text rather than stacking boxes.
    if (!listenBox_) {
        listenBox_ = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
        listenBox_->setObjectName(QStringLiteral("listenErrorBox"));
        listenBox_->setAttribute(Qt::WA_DeleteOnClose);
    }
    listenBox_->setText(text);
    listenBox_->open();
}

// The modem's boxes come from its own thread's work, at any moment: they do
// not block the window, nor take the place of a dialog the operator has open.
void CVarkonDlg::ShowModemMessage(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("modemMessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void CVarkonDlg::ShowModemError(const QString& text)
{
    // A port that keeps failing fails on every tick: one box, with the latest text.
    if (!modemErrorBox_) {
        modemErrorBox_ = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
        modemErrorBox_->setObjectName(QStringLiteral("modemErrorBox"));
        modemErrorBox_->setAttribute(Qt::WA_DeleteOnClose);
        modemErrorBox_->setWindowModality(Qt::NonModal);
    }
    modemErrorBox_->setText(text);
    modemErrorBox_->show();
}

void CVarkonDlg::CloseDialogsOnTop()
{
    // A modal dialog runs an event loop of its own inside the window's; the
    // window's loop can only end once those have returned. Their callers see
    // a rejected dialog and, with the server stopped, do nothing more.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == this)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

void CVarkonDlg::reject()
{
    if (core_->IsShutDown()) {
        QDialog::reject();
        return;
    }
    if (stopQuestion_)
        return; // already asked
    QMessageBox question(QMessageBox::Question, windowTitle(), kStopQuestion, QMessageBox::Yes | QMessageBox::No,
                         this);
    question.setObjectName(QStringLiteral("stopQuestion"));
    question.setDefaultButton(QMessageBox::No);
    question.setEscapeButton(QMessageBox::No);
    stopQuestion_ = &question;
    const int answer = question.exec();
    stopQuestion_ = nullptr;
    // A stop signal may have come while the question was open.
    if (answer == QMessageBox::Yes && !core_->IsShutDown())
        QDialog::reject();
}

void CVarkonDlg::Stop() { done(QDialog::Rejected); }

void CVarkonDlg::done(int result)
{
    SaveLayout();
    core_->Shutdown();
    CloseDialogsOnTop();
    QDialog::done(result);
}
