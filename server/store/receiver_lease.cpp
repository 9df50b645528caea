#include "server/store/receiver_lease.h"

#include "server/store/receiver_watch.h"
#include "server/store/store_schema.h"

#include <QAtomicInteger>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

#include <libpq-fe.h>

#include <utility>

namespace {

QAtomicInteger<int> connectionNumber;

// The session's own time-outs: a server that goes away mid-answer is
// noticed by the operating system too, not only by the deadline.
constexpr char kSessionOptions[] =
    "keepalives=1;keepalives_idle=2;keepalives_interval=1;keepalives_count=2;tcp_user_timeout=4000";

// A string constant of SQL (standard_conforming_strings, PostgreSQL's default).
QString Literal(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

PGconn* Pg(void* handle) { return static_cast<PGconn*>(handle); }

// The server's notices ("already exists, skipping") and the messages of a
// session it ends are not for the journal: what matters is said in Russian.
void Silence(void*, const char*) {}

} // namespace

CReceiverLease::CReceiverLease(T_STORE_TARGET target, QString host, QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      host_(std::move(host)),
      connection_(QStringLiteral("varkon-lease-%1").arg(connectionNumber.fetchAndAddRelaxed(1)))
{
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, &CReceiverLease::Tick);
    deadline_.setSingleShot(true);
    deadline_.setInterval(kAnswerMs);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        Fail(QStringLiteral("база станции не ответила за %1 с").arg(kAnswerMs / 1000));
    });
}

CReceiverLease::~CReceiverLease()
{
    Stop();
}

void CReceiverLease::Start()
{
    if (stopped_ || tick_.isActive())
        return;
    tick_.start();
    Tick();
}

void CReceiverLease::Stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    tick_.stop();
    deadline_.stop();
    if (pg_ && pending_ == Ask::None) {
        // Sent, not waited for: the server carries it out before it reads
        // the end of the session, which gives the lock back.
        const QByteArray sql = QStringLiteral("UPDATE receiver SET role = 'stopped', seen_at = "
                                              "extract(epoch from now())::bigint WHERE host = %1; NOTIFY %2")
                                   .arg(Literal(host_), CReceiverWatch::kChannel)
                                   .toUtf8();
        if (PQsendQuery(Pg(pg_), sql.constData()) == 1)
            PQflush(Pg(pg_));
    }
    Disconnect();
}

bool CReceiverLease::Connect()
{
    T_STORE_TARGET target = target_;
    target.options = QStringLiteral("%1;connect_timeout=%2;%3")
                         .arg(target_.options)
                         .arg(kConnectTimeoutSeconds)
                         .arg(QLatin1StringView(kSessionOptions));
    QString failure;
    {
        QSqlDatabase db = CStoreSchema::AddStation(target, connection_);
        if (db.open()) {
            const QVariant handle = db.driver()->handle();
            // Qt names the type after libpq's struct (pg_conn*) or its typedef.
            if (handle.isValid()
                && (qstrcmp(handle.typeName(), "pg_conn*") == 0 || qstrcmp(handle.typeName(), "PGconn*") == 0))
                pg_ = *static_cast<PGconn* const*>(handle.constData());
            if (!pg_)
                failure = QStringLiteral("драйвер базы данных не дал соединения libpq");
        } else {
            const QString message = db.lastError().databaseText();
            failure = target_.describeFailure ? target_.describeFailure(message) : message;
        }
    }
    if (!pg_) {
        Disconnect();
        if (failure != connectFailure_) {
            connectFailure_ = failure;
            emit trouble(QStringLiteral("Нет связи с базой станции для выбора ведущего сервера (%1); новая попытка "
                                        "каждые %2 с.")
                             .arg(failure)
                             .arg(kTickMs / 1000));
        }
        return false;
    }
    connectFailure_.clear();
    PQsetnonblocking(Pg(pg_), 1);
    PQsetNoticeProcessor(Pg(pg_), Silence, nullptr);
    readable_ = std::make_unique<QSocketNotifier>(PQsocket(Pg(pg_)), QSocketNotifier::Read);
    connect(readable_.get(), &QSocketNotifier::activated, this, &CReceiverLease::OnReadable);
    tableChecked_ = false;
    announce_ = true;
    return true;
}

void CReceiverLease::Disconnect()
{
    deadline_.stop();
    if (readable_) {
        // Maybe in the middle of its own signal: deleted once that is over.
        readable_->setEnabled(false);
        readable_.release()->deleteLater();
    }
    pending_ = Ask::None;
    pg_ = nullptr;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid())
            db.close(); // the session ends, and with it the lock
    }
    QSqlDatabase::removeDatabase(connection_);
}

QString CReceiverLease::RowSql(bool notify) const
{
    // Both times are the database server's, so that the receivers' clocks
    // do not matter; `since` stays while the role does.
    QString sql = QStringLiteral("INSERT INTO receiver AS r (host, role, since, seen_at) VALUES (%1, '%2', "
                                 "extract(epoch from now())::bigint, extract(epoch from now())::bigint) "
                                 "ON CONFLICT (host) DO UPDATE SET role = excluded.role, since = CASE WHEN "
                                 "r.role = excluded.role THEN r.since ELSE excluded.since END, seen_at = "
                                 "excluded.seen_at")
                      .arg(Literal(host_), active_ ? QStringLiteral("active") : QStringLiteral("standby"));
    if (notify)
        sql += QStringLiteral("; NOTIFY %1, %2").arg(CReceiverWatch::kChannel, Literal(host_));
    return sql;
}

void CReceiverLease::Tick()
{
    if (stopped_)
        return;
    if (!pg_ && !Connect())
        return;
    if (pending_ != Ask::None)
        return; // its deadline decides
    if (!tableChecked_) {
        Send(Ask::Table, CReceiverWatch::kTableSql);
        return; // the question of this tick follows its answer
    }
    if (active_ && holding_) {
        // The trivial question, the heartbeat, and whether a standby is
        // there to take over should this receiver stop.
        Send(Ask::Check, QStringLiteral("SELECT 1; %1; SELECT EXISTS (SELECT 1 FROM receiver WHERE host <> %2 AND "
                                        "role = 'standby' AND seen_at >= extract(epoch from now())::bigint - %3)")
                             .arg(RowSql(announce_), Literal(host_))
                             .arg(CReceiverWatch::kGoneSeconds));
    } else {
        Send(Ask::Lock, QStringLiteral("SELECT pg_try_advisory_lock(%1); ").arg(kLockKey) + RowSql(announce_));
    }
}

bool CReceiverLease::Send(Ask ask, const QString& sql)
{
    if (PQsendQuery(Pg(pg_), sql.toUtf8().constData()) != 1) {
        Fail(Reason(QString::fromLocal8Bit(PQerrorMessage(Pg(pg_)))));
        return false;
    }
    PQflush(Pg(pg_)); // a few bytes: the socket takes them at once
    pending_ = ask;
    sentNotify_ = sql.contains(QStringLiteral("NOTIFY "));
    firstResult_ = true;
    answerOk_ = true;
    answerValue_.clear();
    lastValue_.clear();
    answerError_.clear();
    deadline_.start();
    return true;
}

void CReceiverLease::OnReadable()
{
    PGconn* pg = Pg(pg_);
    if (!pg)
        return;
    if (PQconsumeInput(pg) != 1 || PQstatus(pg) != CONNECTION_OK) {
        Fail(Reason(QString::fromLocal8Bit(PQerrorMessage(pg))));
        return;
    }
    while (PGnotify* notice = PQnotifies(pg))
        PQfreemem(notice);
    if (pending_ == Ask::None)
        return;
    while (PQisBusy(pg) == 0) {
        PGresult* result = PQgetResult(pg);
        if (!result) {
            // The whole answer: the first statement's result decides.
            deadline_.stop();
            const Ask ask = std::exchange(pending_, Ask::None);
            OnAnswer(ask, answerOk_, answerValue_, answerError_);
            if (ask == Ask::Table)
                Tick();
            return;
        }
        const ExecStatusType status = PQresultStatus(result);
        const bool good = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
        if (firstResult_) {
            answerOk_ = good;
            if (status == PGRES_TUPLES_OK && PQntuples(result) > 0)
                answerValue_ = QString::fromUtf8(PQgetvalue(result, 0, 0));
            firstResult_ = false;
        } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
            lastValue_ = QString::fromUtf8(PQgetvalue(result, 0, 0));
        }
        if (!good && answerError_.isEmpty())
            answerError_ = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
        if (!good && pending_ != Ask::Table)
            tableChecked_ = false; // the row could not be written: the table is made again if missing
        PQclear(result);
    }
}

void CReceiverLease::OnAnswer(Ask ask, bool ok, const QString& value, const QString& error)
{
    // The change of role was told once the whole answer came without an error.
    if (ask != Ask::Table && sentNotify_ && error.isEmpty())
        announce_ = false;
    const QString why = error.isEmpty() ? QStringLiteral("нет ответа") : Reason(error);
    switch (ask) {
    case Ask::None:
    case Ask::Announce:
        return;
    case Ask::Table:
        // Another receiver making it at the same moment fails one of the
        // two: it is tried again at the next tick.
        tableChecked_ = ok;
        return;
    case Ask::Lock:
        if (!ok)
            return Fail(why);
        if (value == QStringLiteral("t")) {
            holding_ = true;
            if (active_)
                emit trouble(QStringLiteral("Блокировка приёма станции снова получена; приём продолжается."));
            else
                SetRole(true, QStringLiteral("Сервер стал ведущим: блокировка приёма станции получена, приём "
                                             "отчётов начинается."));
        } else if (active_) {
            // It went on receiving alone while the database was away, and
            // another receiver has the lock now.
            SetRole(false, QStringLiteral("Приём остановлен: блокировку приёма станции держит другой сервер; этот "
                                          "сервер переходит в резерв."));
        }
        return;
    case Ask::Check:
        if (!ok)
            return Fail(why);
        if (!lastValue_.isEmpty())
            partner_ = lastValue_ == QStringLiteral("t");
        return;
    }
}

QString CReceiverLease::Reason(const QString& message) const
{
    const QString text = message.simplified();
    return target_.describeFailure ? target_.describeFailure(text) : text;
}

void CReceiverLease::Fail(const QString& why)
{
    Disconnect();
    const bool held = std::exchange(holding_, false);
    if (!active_)
        return;
    if (partner_) {
        SetRole(false, QStringLiteral("Приём остановлен: связь с базой станции не подтверждена (%1); сервер "
                                      "переходит в резерв и пробует снова стать ведущим каждые %2 с.")
                           .arg(why)
                           .arg(kTickMs / 1000));
    } else if (held) {
        // No standby could take over: stopping would only lose the reports.
        emit trouble(QStringLiteral("Связь с базой станции не подтверждена (%1); резервного сервера нет, поэтому "
                                    "приём продолжается, а блокировка приёма будет взята снова, как только база "
                                    "ответит.")
                         .arg(why));
    }
}

void CReceiverLease::SetRole(bool active, const QString& reason)
{
    if (active_ == active)
        return;
    active_ = active;
    if (!active)
        partner_ = false;
    announce_ = true;
    emit roleChanged(active, reason);
    if (pg_ && pending_ == Ask::None && !stopped_)
        Send(Ask::Announce, RowSql(true));
}
