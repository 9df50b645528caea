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
#include "server/ui/window_stretch.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <array>

const QString CVarkonDlg::kStopQuestion = QStringLiteral("Остановить сервер мониторинга?");
const QString CVarkonDlg::kCheckingAddressText = QStringLiteral("Внешний IP: запрашивается у службы…");

namespace {

constexpr int kJournalCommand = 32772;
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
    core_->StartUp();
    AlarmsChanged();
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
    showNormal();
    raise();
    activateWindow();
    if (newest != nullptr)
        alarmPanel_->SelectAlarm(newest->id);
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
    resize(DialogRect(this, 0, 0, 688, 361).size());
    CreateStatusLine();

    // Table views, because a tree view re-lays out every row it holds
    // whenever rows are inserted, which costs milliseconds per announcement
    // once the event list holds a day's 200,000 rows.
    pointList_ = MakeReportList(this, QStringLiteral("pointList"), 1002, DialogRect(this, 7, 7, 266, 151));
    alarmPanel_ = new CAlarmPanel(*core_, DialogRect(this, 281, 33, 400, 124), this);
    alarmList_ = alarmPanel_->view();
    alarmStatus_ = new CAlarmStatus(*core_, *statusLine_, this);
    eventList_ = MakeReportList(this, QStringLiteral("eventList"), 1005, DialogRect(this, 7, 167, 674, 187));

    auto* settings = MakePictureButton(this, QStringLiteral("Установки"), QStringLiteral("settingsButton"), 1006,
                                       QStringLiteral(":/server/buttons/settings.svg"),
                                       QStringLiteral(":/server/buttons/settings_hot.svg"), QRect(555, 7, 66, 14));
    settings->setDefault(true);
    connect(settings, &QPushButton::clicked, this, &CVarkonDlg::OpenSettings);
    auto* cancel = MakePictureButton(this, QStringLiteral("Отмена"), QStringLiteral("cancelButton"), 2,
                                     QStringLiteral(":/server/buttons/cancel.svg"),
                                     QStringLiteral(":/server/buttons/cancel_hot.svg"), QRect(625, 7, 56, 14));
    connect(cancel, &QPushButton::clicked, this, &CVarkonDlg::reject);

    // Extra room goes to the lists: the upper two share the width as their
    // template widths do, the event list takes the lower part of the height.
    constexpr double kLeft = 266.0 / (266 + 400);
    constexpr double kUpper = 151.0 / (151 + 187);
    stretch_ = std::make_unique<CWindowStretch>(this, QStringLiteral("Main window"));
    stretch_->Add(pointList_, {0, 0, kLeft, kUpper});
    stretch_->Add(alarmPanel_, {kLeft, 0, 1 - kLeft, kUpper});
    stretch_->Add(eventList_, {0, kUpper, 1, 1 - kUpper});
    stretch_->Add(settings, {1, 0, 0, 0});
    stretch_->Add(cancel, {1, 0, 0, 0});
    FitStatusLine();

    const auto icons = EventImageList();
    core_->points().SetIcons(icons);
    core_->events().SetIcons(icons);
    pointList_->setModel(&core_->points());
    eventList_->setModel(&core_->events());
    SetColumnWidths();

    // The layout is measured in the standard font; the window writes in a
    // slightly smaller one, as its template asks (8 points), so that the
    // columns and buttons hold their texts.
    QFont font = this->font();
    font.setPointSizeF(8);
    setFont(font);

    eventList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(eventList_, &QWidget::customContextMenuRequested, this, &CVarkonDlg::ShowEventMenu);
    connect(pointList_, &QAbstractItemView::doubleClicked, this, &CVarkonDlg::OpenPoint);
    pointList_->installEventFilter(this);
    stretch_->Restore();
}

void CVarkonDlg::SetColumnWidths()
{
    SetColumnShares(pointList_, {32, 68});
    SetColumnShares(eventList_, {15, 65, 10, 10});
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
    connect(statusLine_, &CStatusLine::textChanged, this, &CVarkonDlg::FitStatusLine);
    FitStatusLine();
}

void CVarkonDlg::FitStatusLine()
{
    if (stretch_ == nullptr || statusLine_ == nullptr || fitting_)
        return;
    fitting_ = true;
    // Under the event list, across its width; the window keeps room for it
    // below the lists and grows for it when it has none to spare.
    stretch_->Apply();
    const int gap = eventList_->x() / 2;
    const int height = statusLine_->NeededHeight(eventList_->width());
    stretch_->SetReservedHeight(height > 0 ? gap + height : 0);
    stretch_->Apply();
    SetColumnWidths();
    const QRect events = eventList_->geometry();
    statusLine_->setGeometry(events.x(), events.bottom() + 1 + gap, events.width(), height);
    statusLine_->setVisible(height > 0);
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
    if (core_->IsShutDown() || !row.isValid() || row.model() != &points || row.row() >= points.rowCount())
        return;
    const QPersistentModelIndex kept = row.siblingAtColumn(0);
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
    QAction* journal = menu.addAction(QIcon(QStringLiteral(":/server/icons/info.svg")), QStringLiteral("Журнал"));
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
    stretch_->Save();
    core_->Shutdown();
    CloseDialogsOnTop();
    QDialog::done(result);
}
