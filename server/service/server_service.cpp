#include "server/service/server_service.h"

#include "common/settings_store.h"
#include "server/core/server_core.h"
#include "server/link/alert_presenter.h"
#include "server/link/sound_player.h"
#include "server/service/database_check.h"
#include "server/service/database_settings.h"
#include "server/service/service_log.h"
#include "server/store/receiver_lease.h"

// A service has no one to hear a sound.
class CServerService::CSilence final : public CSoundPlayer
{
public:
    void Play(const QString&) override {}
};

// An alarm's desktop alert becomes a line of the journal; as nobody closes
// it, the next alarm gets its line too.
class CServerService::CAlertLog final : public CAlertPresenter
{
public:
    void Show(const QPoint&, const QString& caption, const QString& text) override
    {
        ServiceLog::Warning(caption + QStringLiteral(": ") + QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(": ")));
        if (pipeline)
            pipeline->AlertClosed(QPoint(-1, -1));
    }

    CEventPipeline* pipeline = nullptr;
};

CServerService::CServerService(const CClock& clock, QObject* parent)
    : QObject(parent), clock_(clock), silence_(std::make_unique<CSilence>()), alertLog_(std::make_unique<CAlertLog>())
{
}

void CServerService::MakeCore()
{
    core_ = std::make_unique<CServerCore>(clock_, *silence_, *alertLog_);
    alertLog_->pipeline = &core_->pipeline();
    CServerCore* core = core_.get();
    // An alarm acknowledged at a station's console is acknowledged here too,
    // under that operator's name, so its escalation stops.
    connect(&core->alarmBook().store(), &CAlarmStore::acknowledgedElsewhere, this,
            [this](const std::vector<T_ALARM>& alarms) {
                CAlarmBook& book = core_->alarmBook();
                for (const T_ALARM& alarm : alarms) {
                    book.SetOperator(alarm.ackedBy);
                    book.SetWorkstation(alarm.ackedHost);
                    if (book.Acknowledge({alarm.id}, alarm.comment) > 0)
                        ServiceLog::Info(QStringLiteral("Тревога %1 квитирована на посту %2 (%3).")
                                             .arg(alarm.id)
                                             .arg(alarm.ackedHost, alarm.ackedBy));
                }
            });
    // A point that a console changed goes into the register file.
    connect(core, &CServerCore::pointEditedElsewhere, this, [](std::uint32_t serial, bool added) {
        ServiceLog::Info((added ? QStringLiteral("Точка %1 добавлена на посту оператора.")
                                : QStringLiteral("Точка %1 изменена на посту оператора."))
                             .arg(CPointBase::SerialName(serial)));
    });
    // The store's troubles and its recovery, one journal line each.
    connect(&core->alarmBook(), &CAlarmBook::storeStatusChanged, this, [this] {
        const QString problem = core_->alarmBook().storeProblem();
        if (!problem.isEmpty())
            ServiceLog::Error(problem);
        else if (!core_->alarmBook().storeNotice().isEmpty())
            ServiceLog::Info(core_->alarmBook().storeNotice());
    });
    connect(core, &CServerCore::warning, this, [](const QString& text) { ServiceLog::Warning(text); });
    connect(core, &CServerCore::listenFailed, this, [](const QString& text) { ServiceLog::Error(text); });
    connect(core, &CServerCore::receiveError, this, [] {
        ServiceLog::Warning(QStringLiteral("Соединение с контроллером закрыто из-за ошибки приёма."));
    });
    connect(core, &CServerCore::modemMessage, this, [](const QString& text) { ServiceLog::Warning(text); });
    connect(core, &CServerCore::modemError, this, [](const QString& text) {
        ServiceLog::Error(QStringLiteral("Ошибка порта GPRS модема: %1").arg(text));
    });
    connect(core, &CServerCore::externalAddressChecked, this, [](const QString& status, bool warning) {
        if (warning)
            ServiceLog::Warning(status);
        else
            ServiceLog::Info(status);
    });
    connect(core, &CServerCore::listeningChanged, this, [this](const QString& failure) {
        if (stopped_)
            return;
        if (failure.isEmpty())
            ServiceLog::Info(QStringLiteral("Приём отчётов на порту %1.").arg(core_->ServerPort()));
        if (started_)
            Tell();
    });
}

CServerService::~CServerService() { Stop(); }

bool CServerService::IsActive() const { return !lease_ || lease_->IsActive(); }

QString CServerService::StatusLine() const
{
    if (!IsActive())
        return QStringLiteral("Резерв: отчёты принимает другой сервер станции; папка базы %1")
            .arg(core_->pointBase().baseFolder());
    return QStringLiteral("Приём отчётов на порту %1; папка базы %2")
        .arg(core_->ServerPort())
        .arg(core_->pointBase().baseFolder());
}

bool CServerService::Start()
{
    if (core_ || stopped_)
        return core_ != nullptr;
    // The folder is taken before anything is read or written there: a
    // second server must not add its start and stop to another's journal.
    const QString folder = CBaseFolderLock::ConfiguredFolder();
    folder_ = folder;
    switch (lock_.Take(folder)) {
    case CBaseFolderLock::Outcome::Locked:
        break;
    case CBaseFolderLock::Outcome::Held:
        ServiceLog::Error(lock_.RefusalText());
        stopped_ = true;
        return false;
    case CBaseFolderLock::Outcome::Unlocked:
        // A folder that cannot be locked cannot be written either; its
        // alarms can still be read and shown.
        ServiceLog::Warning(QStringLiteral("Каталог базы данных %1 не удалось заблокировать (%2): второй сервер с "
                                           "тем же каталогом не будет остановлен.")
                                .arg(folder, lock_.error()));
        break;
    }
    ServiceLog::Info(QStringLiteral("Сервер запускается: установки %1, папка базы %2.")
                         .arg(CSettingsStore::FileName(QString::fromUtf16(Settings::kServerProgram)), folder));
    const T_STORE_TARGET target = StoreTargetOf(LoadDatabaseSettings());
    if (target.postgres) {
        // A station's receiver starts as the standby: it receives once the
        // lock is its own.
        lease_ = std::make_unique<CReceiverLease>(target, target.receiver);
        connect(lease_.get(), &CReceiverLease::roleChanged, this, &CServerService::RoleChanged);
        connect(lease_.get(), &CReceiverLease::trouble, this, [](const QString& text) { ServiceLog::Warning(text); });
    }
    // The role file of an earlier run is replaced before anything else.
    WriteRole();
    MakeCore();
    if (lease_)
        core_->SetReceiving(false);
    core_->StartUp();
    started_ = true;
    ServiceLog::Info(QStringLiteral("Сервер запущен."));
    if (lease_) {
        ServiceLog::Info(QStringLiteral("Сервер станции \"%1\" в резерве, пока не получит блокировку приёма; "
                                        "попытки каждые %2 с.")
                             .arg(lease_->host())
                             .arg(CReceiverLease::kTickMs / 1000));
        lease_->Start();
    }
    Tell();
    return true;
}

void CServerService::RoleChanged(bool active, const QString& reason)
{
    if (stopped_ || !core_)
        return;
    if (active)
        ServiceLog::Info(reason);
    else
        ServiceLog::Error(reason);
    // Off: the port, the controllers' connections and the modem's port are
    // closed before the role file says standby.
    core_->SetReceiving(active);
    WriteRole();
    Tell();
}

void CServerService::WriteRole()
{
    if (!WriteReceiverRole(folder_, IsActive() ? ReceiverRole::Active : ReceiverRole::Standby))
        ServiceLog::Warning(QStringLiteral("Файл роли сервера %1 не удалось записать: Varkon --status может "
                                           "ошибаться.")
                                .arg(RoleFilePath(folder_)));
}

void CServerService::Tell()
{
    // Ready once it listens: while the port cannot be had, systemd hears
    // why, and a start that never listens ends in its start time-out. A
    // standby is ready as it is.
    if (core_->listenFailure().isEmpty() || !IsActive())
        notifier_.Ready(StatusLine());
    else
        notifier_.Status(core_->listenFailure());
}

void CServerService::Stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    notifier_.Stopping(QStringLiteral("Сервер останавливается"));
    if (core_)
        core_->Shutdown();
    // Nothing listens any more: the lock goes to the standby.
    if (lease_)
        lease_->Stop();
    ServiceLog::Info(QStringLiteral("Сервер остановлен"));
    emit stopped();
}
