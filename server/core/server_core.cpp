#include "server/core/server_core.h"

#include "common/clock.h"
#include "common/settings_store.h"
#include "server/core/address_sms.h"
#include "server/link/gprs_link.h"
#include "server/link/sms_decoder.h"
#include "server/model/event_codes.h"
#include "server/storage/register_file.h"

#include "server/store/journal_reconciler.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// The system's reason for a port that cannot be listened on, in Russian for
// the usual causes (the system's own words may be English).
QString ListenReason(const QString& system)
{
    const std::pair<int, const char16_t*> known[] = {
        {EADDRINUSE, u"порт занят другой программой"},
        {EACCES, u"нет прав на этот порт: порты ниже 1024 открывает только администратор"},
        {EADDRNOTAVAIL, u"адрес недоступен"},
    };
    for (const auto& [error, text] : known)
        if (system == QString::fromLocal8Bit(std::strerror(error)))
            return QString::fromUtf16(text);
    return system;
}

} // namespace

const QString CServerCore::kModemNotFound = QStringLiteral("GPRS модем не активирован");
const QString CServerCore::kStandbyText =
    QStringLiteral("Сервер в резерве: отчёты принимает другой сервер станции, модем не опрашивается.");

CServerCore::CServerCore(const CClock& clock, CSoundPlayer& sound, CAlertPresenter& alert, QObject* parent)
    : QObject(parent),
      clock_(clock),
      pointBase_(clock),
      journal_(pointBase_),
      registerSaver_(pointBase_),
      alarmBook_(pointBase_, alarms_),
      pipeline_(pointBase_, journal_, {points_, events_}, sound, alert, alarmBook_),
      link_(std::make_unique<CGprsLink>(pipeline_)),
      modem_(clock),
      escalationSender_(modem_),
      alarmSound_(sound),
      escalation_(alarmBook_, &escalationSender_)
{
    // The pipeline has just played the new alarm's sound.
    connect(&alarmBook_, &CAlarmBook::raised, this, [this] { alarmSound_.AlarmRaised(clock_.Now()); });
    alarmTimer_.setInterval(kAlarmTimerMs);
    connect(&alarmTimer_, &QTimer::timeout, this, &CServerCore::OnAlarmTimer);
    connect(link_.get(), &CGprsLink::receiveError, this, &CServerCore::receiveError);
    journal_.onWarning = [this](const QString& text) { emit warning(text); };
    registerSaver_.onWarning = [this](const QString& text) { emit warning(text); };
    pipeline_.onPointAdded = [this] { registerSaver_.PointAdded(); };
    // A station's database keeps every event and the register besides the alarms.
    alarmBook_.store().AttachBase(pointBase_);
    pipeline_.onEventRecorded = [this](const T_EVENT& event) { alarmBook_.store().RecordEvent(event); };
    // What a station's console wrote to a point reaches the register file.
    connect(&alarmBook_.store(), &CAlarmStore::pointsEditedElsewhere, this,
            [this](const std::vector<CAlarmStore::T_POINT_ENTRY>& entries) {
                for (const CAlarmStore::T_POINT_ENTRY& entry : entries)
                    ApplyPointEntry(entry);
            });
    minuteTimer_.setInterval(kMinuteTimerMs);
    connect(&minuteTimer_, &QTimer::timeout, this, &CServerCore::OnMinuteTimer);
    connect(&ipCheck_, &CExternalIpCheck::checked, this, &CServerCore::AddressChecked);
    connect(&ipCheck_, &CExternalIpCheck::queried, this, [this](bool ok, const QString& text) {
        if (!queryOnly_)
            return; // the first step of a whole check, which reports itself
        queryOnly_ = false;
        if (!shutDown_)
            ShowAddress(ok, text, port, PortVerdict::NotListening);
    });
    listenRetryTimer_.setInterval(kListenRetryTickMs);
    connect(&listenRetryTimer_, &QTimer::timeout, this, &CServerCore::OnListenRetryTimer);

    modemTimer_.setInterval(kModemTimerMs);
    connect(&modemTimer_, &QTimer::timeout, this, &CServerCore::OnModemTimer);
    connect(&modem_, &CModemLink::probeFinished, this, [this](bool found) {
        if (shutDown_ || !receiving_)
            return;
        // The timer also looks for a modem that is missing or lost.
        modemTimer_.start();
        if (!found)
            emit modemMessage(kModemNotFound); // the server runs without SMS reception until one is found
    });
    // The messages are journaled here; only then are they deleted on the modem.
    connect(&modem_, &CModemLink::pollFinished, this, [this](int result) {
        if (!shutDown_ && result == 0)
            JournalSms();
    });
    connect(&modem_, &CModemLink::messagesDeleted, this, [this](const std::vector<T_SMS>& deleted) {
        if (shutDown_)
            return;
        CAlarmStore& store = alarmBook_.store();
        for (const T_SMS& sms : deleted)
            store.RemoveJournaledSms(SmsKeyOf(sms));
        store.Commit();
    });
    connect(&alarmBook_, &CAlarmBook::storeWarning, this, &CServerCore::warning);
    connect(&modem_, &CModemLink::portError, this, [this](const QString& text) {
        if (!shutDown_)
            emit modemError(text);
    });
}

CServerCore::~CServerCore()
{
    Shutdown();
    link_.reset();
}

void CServerCore::StartUp()
{
    if (shutDown_)
        return;
    started_ = true;
    if (receiving_)
        ListenOnStoredPort();
    else
        StandBy();
    CheckExternalAddress();
    const RegisterLoadResult loaded = LoadRegister(pointBase_);
    if (loaded.status == RegisterLoadResult::Damaged)
        emit warning(loaded.message); // start-up goes on with what could be read
    // A file that is there but could not be read is not replaced by the
    // points of this run alone.
    registerSaver_.enabled = loaded.status != RegisterLoadResult::NoFile || !QFile::exists(RegisterPath(pointBase_));
    if (!registerSaver_.enabled)
        emit warning(QStringLiteral("Файл базы точек %1 не удалось прочитать. Новые точки не будут записаны в него "
                                    "до перезапуска сервера.")
                         .arg(RegisterPath(pointBase_)));
    journal_.LoadJournals();
    RestoreLostPoints();
    ApplyAlarmSettings(LoadAlarmSettings());
    alarmBook_.Start();
    pipeline_.RefreshLists();
    pipeline_.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    minuteTimer_.start();
    alarmTimer_.start();
    if (receiving_)
        modem_.Probe();
}

void CServerCore::SetReceiving(bool receiving)
{
    if (receiving_ == receiving || shutDown_)
        return;
    receiving_ = receiving;
    if (!started_)
        return; // StartUp starts the way asked
    if (receiving) {
        ListenOnStoredPort();
        CheckExternalAddress();
        modem_.Rearm();
        modem_.Probe();
        return;
    }
    // Reception first, as that is what must not go on; then the modem,
    // which may take a moment to let go.
    StandBy();
    modemTimer_.stop();
    // The exchange under way is cut short and the port closed; messages
    // the modem still holds stay there for whoever receives next.
    modem_.Stop();
}

void CServerCore::StandBy()
{
    listenRetryTimer_.stop();
    link_->StopListening();
    link_->CloseAllConnections();
    listenFailure_ = kStandbyText;
    emit listeningChanged(listenFailure_);
}

QString CServerCore::SmsKeyOf(const T_SMS& sms)
{
    return CAlarmStore::SmsKey(QByteArray(sms.sender), QByteArray(sms.stamp), QByteArray(sms.text));
}

void CServerCore::JournalSms()
{
    // A message journaled before (the server stopped before the modem
    // confirmed its delete) is only deleted now.
    CAlarmStore& store = alarmBook_.store();
    std::vector<T_SMS> fresh;
    std::vector<QString> keys;
    for (const T_SMS& sms : modem_.messages) {
        QString key = SmsKeyOf(sms);
        if (store.HasJournaledSms(key))
            continue;
        fresh.push_back(sms);
        keys.push_back(std::move(key));
    }
    std::vector<T_SMS>().swap(modem_.messages);
    // The events of the poll reach the day file together; then the alarms
    // and the messages now journaled reach the store in one transaction.
    pipeline_.HoldJournal();
    ProcessSms(fresh, pipeline_);
    const std::int64_t now = clock_.Now();
    for (const QString& key : keys)
        store.AddJournaledSms(key, now);
    pipeline_.ReleaseJournal();
    // Not in the day file: kept on the modem, and not journaled again.
    modem_.deleteJournaled = journal_.UpToDate();
}

void CServerCore::RestoreLostPoints()
{
    // Points that registered themselves after the register was last
    // written, lost with a process that died before writing it again.
    if (!registerSaver_.enabled)
        return;
    const QFileInfo file(RegisterPath(pointBase_));
    const std::int64_t since =
        file.exists() ? file.lastModified().toSecsSinceEpoch() : std::numeric_limits<std::int64_t>::min();
    for (const std::uint32_t serial : CJournalReconciler::LostPoints(pointBase_, since)) {
        pointBase_.AddPoint(serial);
        registerSaver_.PointAdded();
    }
}

void CServerCore::ListenOnStoredPort()
{
    if (shutDown_ || !receiving_)
        return;
    const CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
    port = store.GetUInt(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(Settings::kIpPort),
                         Settings::kDefaultIpPort);
    link_->SetListenAddress(
        store.GetString(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(kListenAddressKey), QString())
            .trimmed());
    if (!TryListening())
        emit listenFailed(QStringLiteral("Сервер не принимает отчёты: порт %1 не удалось открыть для приёма (%2).\n"
                                         "Попытки повторяются каждые %3 с; можно выбрать другой порт в окне "
                                         "\"Установки\".")
                              .arg(port)
                              .arg(ListenReason(link_->ListenError()))
                              .arg(kListenRetrySeconds));
}

bool CServerCore::TryListening()
{
    const bool listening = link_->Listen(port);
    if (listening) {
        listenRetryTimer_.stop();
        listenFailure_.clear();
    } else {
        nextListenAttempt_ = clock_.Now() + kListenRetrySeconds;
        listenRetryTimer_.start();
        listenFailure_ = QStringLiteral("Сервер не принимает отчёты: порт %1 не открыт для приёма (%2). "
                                        "Новая попытка каждые %3 с.")
                             .arg(port)
                             .arg(ListenReason(link_->ListenError()))
                             .arg(kListenRetrySeconds);
    }
    emit listeningChanged(listenFailure_);
    return listening;
}

void CServerCore::OnListenRetryTimer()
{
    if (shutDown_ || !receiving_ || link_->IsListening()) {
        listenRetryTimer_.stop();
        return;
    }
    if (clock_.Now() < nextListenAttempt_)
        return;
    // Once the port is free, controllers can reach the server again: the
    // port verdict of the address check is worth having anew.
    if (TryListening())
        CheckExternalAddress();
}

QString CServerCore::OperatorName() const { return alarmBook_.operatorName(); }

void CServerCore::AcknowledgeAlarms(const std::vector<std::int64_t>& ids, const QString& comment)
{
    alarmBook_.Acknowledge(ids, comment);
}

std::int64_t CServerCore::Now() const { return clock_.Now(); }

void CServerCore::SettingsChanged()
{
    if (shutDown_)
        return;
    if (receiving_) {
        link_->StopListening();
        ListenOnStoredPort();
    }
    CheckExternalAddress();
    ApplyAlarmSettings(LoadAlarmSettings());
}

void CServerCore::ApplyAlarmSettings(const T_ALARM_SETTINGS& settings)
{
    alarmBook_.SetOperator(settings.operatorName);
    alarmSound_.SetRepeatSeconds(settings.repeatSeconds);
    alarmSound_.SetMuteSeconds(settings.muteMinutes * 60);
    escalation_.Configure(settings.escalationMinutes, settings.escalationIntervalMinutes, settings.dutyPhone,
                          clock_.Now());
}

void CServerCore::OnAlarmTimer()
{
    if (shutDown_)
        return;
    const std::int64_t now = clock_.Now();
    alarmSound_.Tick(now, alarmBook_.OpenCount());
    if (receiving_) // the escalation SMS are the active receiver's, which has the modem
        escalation_.Tick(now);
}

void CServerCore::MuteAlarmSound()
{
    if (!shutDown_)
        alarmSound_.Mute(clock_.Now());
}

void CServerCore::ApplyPointEntry(const CAlarmStore::T_POINT_ENTRY& entry)
{
    if (shutDown_ || entry.serial == 0)
        return;
    // The station's row is the register's first entry of the serial number.
    int index = pointBase_.FindPoint(entry.serial);
    const bool added = index < 0;
    if (!added) {
        const auto i = static_cast<std::size_t>(index);
        if (pointBase_.names()[i] == entry.name && pointBase_.descriptions()[i] == entry.description
            && pointBase_.phones()[i] == entry.phone)
            return; // this register's own entry, or told twice
    } else {
        pointBase_.AddPoint(entry.serial);
        index = pointBase_.count() - 1;
    }
    pointBase_.SetName(index, entry.name);
    pointBase_.SetDescription(index, entry.description);
    pointBase_.SetPhone(index, entry.phone);
    // A cleared name shows the serial number.
    const QString name = pointBase_.DisplayName(index);
    if (added) {
        // A point heard from never, at the top of the point list.
        points_.SetSilent(points_.InsertTop(name, entry.serial));
    } else if (const int row = points_.FindRow(entry.serial);
               row >= 0 && pointBase_.IndicesOf(entry.serial).size() == 1) {
        points_.SetStoredName(row, name);
    } else {
        pipeline_.RefreshLists(); // a serial number listed more than once
    }
    alarms_.RenamePoint(entry.serial, name);
    events_.RenamePoint(entry.serial, name);
    registerSaver_.PointChanged();
    emit pointEditedElsewhere(entry.serial, added);
}

std::uint32_t CServerCore::ServerPort() const { return link_->IsListening() ? link_->ListeningPort() : port; }

void CServerCore::CheckExternalAddress()
{
    if (shutDown_)
        return;
    emit externalAddressCheckStarted();
    // While nothing listens, a connection to the port would reach whatever
    // else holds it: only the address is asked for.
    if (link_->IsListening()) {
        queryOnly_ = false;
        ipCheck_.CheckExternalPort(ServerPort());
    } else {
        queryOnly_ = true;
        ipCheck_.QueryExternalIp();
    }
}

void CServerCore::AddressChecked(bool answered, const QString& address, std::uint32_t checkedPort, bool portOpen)
{
    if (!shutDown_)
        ShowAddress(answered, address, checkedPort, portOpen ? PortVerdict::Open : PortVerdict::Closed);
}

void CServerCore::ShowAddress(bool answered, const QString& answer, std::uint32_t checkedPort, PortVerdict verdict)
{
    // The service's answer usually ends with a line break; only the address
    // itself is kept and shown.
    const QString address = answer.trimmed();
    const bool usable = answered && ParseDottedIpv4(address).has_value();
    QString reason;
    if (!answered)
        reason = ipCheck_.FailureReason();
    else if (!usable)
        reason = QStringLiteral("ответ службы \"%1\" не является адресом IPv4")
                     .arg(address.left(40).simplified());
    if (usable)
        externalIp = address;
    externalStatusWarns_ = !usable;
    if (!usable) {
        // Without an answer the previous address stays, said to be the previous one.
        externalStatus_ = externalIp.isEmpty()
            ? QStringLiteral("Внешний IP адрес неизвестен: %1.").arg(reason)
            : QStringLiteral("Внешний IP: %1 (по прежней проверке; сейчас адрес не получен: %2).")
                  .arg(externalIp, reason);
    } else {
        switch (verdict) {
        case PortVerdict::Open:
            externalStatus_ = CExternalIpCheck::PortOpenText(externalIp + QStringLiteral(". "), checkedPort);
            break;
        case PortVerdict::Closed:
            externalStatus_ = CExternalIpCheck::PortClosedText(externalIp + QStringLiteral(". "), checkedPort);
            break;
        case PortVerdict::NotListening:
            externalStatus_ = QStringLiteral("Внешний IP: %1. Порт %2 не проверен: сервер его не слушает.")
                                  .arg(externalIp)
                                  .arg(checkedPort);
            break;
        }
    }
    emit externalAddressChecked(externalStatus_, externalStatusWarns_);
}

void CServerCore::OnMinuteTimer()
{
    if (shutDown_)
        return;
    const std::int64_t now = clock_.Now();
    // A standby hears no controller: their silence is the active receiver's to supervise.
    if (receiving_)
        pipeline_.SuperviseGprs(now);
    const int day = CPointBase::DayOfMonth(now);
    if (day != pointBase_.today) {
        pointBase_.today = day;
        journal_.RollOver();
        pipeline_.RefreshLists();
    }
}

void CServerCore::OnModemTimer()
{
    if (!shutDown_ && receiving_)
        modem_.Tick(); // skipped while the previous step runs
}

void CServerCore::SaveJournal()
{
    if (!shutDown_)
        journal_.SaveToday();
}

void CServerCore::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    minuteTimer_.stop();
    alarmTimer_.stop();
    listenRetryTimer_.stop();
    ipCheck_.Cancel();
    modemTimer_.stop();
    // The modem's exchange under way is cut short and its port closed. Every
    // message it deleted was journaled before; the others stay on it.
    modem_.Stop();
    link_->StopListening();
    pipeline_.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STOPPED);
    registerSaver_.Flush();
    journal_.SaveAtStop();
    // Whatever is asked of the pipeline from now on records nothing.
    pipeline_.Close();
    alarmBook_.Close();
}
