#include "server/store/receiver_watch.h"

#include "server/store/store_schema.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <utility>

namespace {

QAtomicInteger<int> connectionNumber;

} // namespace

const QString CReceiverWatch::kChannel = QStringLiteral("varkon_receiver");
const QString CReceiverWatch::kTableSql =
    QStringLiteral("CREATE TABLE IF NOT EXISTS receiver (host TEXT PRIMARY KEY, role TEXT NOT NULL, "
                   "since BIGINT NOT NULL, seen_at BIGINT NOT NULL)");
const QString CReceiverWatch::kSwitchedOverFormat = QStringLiteral("Приём перешёл на %1");

QString CReceiverWatch::SwitchedOverText(const QString& host) { return kSwitchedOverFormat.arg(host); }

CReceiverWatch::CReceiverWatch(T_STORE_TARGET target, QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      connection_(QStringLiteral("varkon-receiver-watch-%1").arg(connectionNumber.fetchAndAddRelaxed(1)))
{
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &CReceiverWatch::Read);
}

CReceiverWatch::~CReceiverWatch() { Stop(); }

void CReceiverWatch::Start()
{
    refresh_.start();
    Read();
}

void CReceiverWatch::Stop()
{
    refresh_.stop();
    Disconnect();
}

bool CReceiverWatch::Connect()
{
    // Reads wait for the answer: a server that stops answering over TCP is
    // given up by the system within a few seconds instead of never.
    T_STORE_TARGET target = target_;
    target.options += QStringLiteral(";keepalives=1;keepalives_idle=2;keepalives_interval=1;keepalives_count=2;"
                                     "tcp_user_timeout=4000");
    QSqlDatabase db = CStoreSchema::AddStation(target, connection_);
    if (!db.open())
        return false;
    connect(db.driver(), &QSqlDriver::notification, this,
            [this](const QString& channel) {
                if (channel == kChannel)
                    Read();
            });
    connected_ = db.driver()->subscribeToNotification(kChannel);
    return connected_;
}

void CReceiverWatch::Disconnect()
{
    connected_ = false;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

void CReceiverWatch::Read()
{
    if (!connected_) {
        Disconnect();
        if (!Connect())
            return; // tried again at the next refresh; what was known stays
    }
    QString active;
    QString standby;
    bool answered = false;
    {
        QSqlQuery query(QSqlDatabase::database(connection_, false));
        // The server's clock judges the age of the rows, which the receivers
        // stamp with it too: the workstations' clocks do not matter.
        answered = query.exec(QStringLiteral("SELECT host, role, extract(epoch from now())::bigint - seen_at FROM "
                                             "receiver ORDER BY since DESC, seen_at DESC, host"));
        // No table yet (no receiver has run) is no connection trouble.
        if (!answered && query.lastError().nativeErrorCode() == QStringLiteral("42P01"))
            answered = true;
        while (answered && query.next()) {
            if (query.value(2).toLongLong() > kGoneSeconds)
                continue;
            const QString host = query.value(0).toString();
            const QString role = query.value(1).toString();
            // The newest role first: of two rows that say active (the dead
            // one's not yet gone old), the one that took over counts.
            if (role == QStringLiteral("active") && active.isEmpty())
                active = host;
            else if (role == QStringLiteral("standby") && standby.isEmpty())
                standby = host;
        }
    }
    if (!answered) {
        Disconnect(); // connected again at the next refresh; what was known stays
        return;
    }
    if (standby == active)
        standby.clear();
    if (active == active_ && standby == standby_)
        return;
    active_ = active;
    standby_ = standby;
    emit changed(active_, standby_);
    if (!active_.isEmpty()) {
        if (!lastActive_.isEmpty() && lastActive_ != active_)
            emit switchedOver(active_);
        lastActive_ = active_;
    }
}
