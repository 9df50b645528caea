#include "server/service/database_check.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <utility>

namespace {

QAtomicInteger<int> connectionNumber;

QString Where(const T_DATABASE_SETTINGS& settings)
{
    if (settings.host.isEmpty())
        return QStringLiteral("через сокет PostgreSQL по умолчанию, порт %1").arg(settings.port);
    if (settings.host.startsWith(QLatin1Char('/')))
        return QStringLiteral("через сокет в папке %1, порт %2").arg(settings.host).arg(settings.port);
    return QStringLiteral("%1, порт %2").arg(settings.host).arg(settings.port);
}

QString Quoted(const QString& text) { return QStringLiteral("\"%1\"").arg(text); }

T_DATABASE_CHECK CheckSqlite(const QString& file, const QString& connection)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return {false, QStringLiteral("Драйвер SQLite для Qt не установлен (пакет libqt6sql6-sqlite).")};
    QString version;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT sqlite_version()")) && query.next())
                version = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    const QFileInfo info(file);
    const QString where = info.exists()
        ? QStringLiteral("База SQLite на этом компьютере: %1.").arg(file)
        : QStringLiteral("База SQLite на этом компьютере: %1 (файл будет создан при запуске сервера).").arg(file);
    if (info.exists() && !info.isWritable())
        return {false, where + QStringLiteral(" Файл недоступен для записи.")};
    return {true, version.isEmpty() ? where : QStringLiteral("%1 SQLite %2.").arg(where, version)};
}

} // namespace

QString PostgresConnectOptions()
{
    return QStringLiteral("connect_timeout=%1;application_name=Varkon").arg(kConnectTimeoutSeconds);
}

QString DatabaseFailureText(const T_DATABASE_SETTINGS& settings, const QString& driverMessage)
{
    return QStringLiteral("Нет соединения с базой данных: %1.").arg(DatabaseFailureReason(settings, driverMessage));
}

QString DatabaseFailureReason(const T_DATABASE_SETTINGS& settings, const QString& driverMessage)
{
    const QString where = Where(settings);
    const QString user = settings.user.isEmpty() ? QStringLiteral("пользователь системы") : Quoted(settings.user);
    // libpq's own words, matched where they tell a cause an administrator can act on.
    const std::pair<const char*, QString> known[] = {
        {"Connection refused", QStringLiteral("сервер PostgreSQL не принимает соединения (%1)").arg(where)},
        {"No such file or directory",
         QStringLiteral("сервер PostgreSQL не найден: нет его сокета (%1)").arg(where)},
        {"timeout expired",
         QStringLiteral("сервер PostgreSQL не ответил за %1 с (%2)").arg(kConnectTimeoutSeconds).arg(where)},
        {"could not translate host name", QStringLiteral("имя узла %1 не найдено").arg(Quoted(settings.host))},
        {"password authentication failed", QStringLiteral("неверный пароль пользователя %1").arg(user)},
        {"no password supplied", QStringLiteral("сервер требует пароль пользователя %1").arg(user)},
        {"Peer authentication failed",
         QStringLiteral("сервер не принял пользователя %1: имя пользователя системы другое (проверка peer)").arg(user)},
        {"no pg_hba.conf entry", QStringLiteral("сервер не разрешает вход с этого компьютера (pg_hba.conf)")},
        {"Permission denied", QStringLiteral("нет прав на сокет сервера PostgreSQL (%1)").arg(where)},
        {"Network is unreachable", QStringLiteral("сеть до сервера недоступна (%1)").arg(where)},
        {"No route to host", QStringLiteral("нет маршрута до сервера (%1)").arg(where)},
        // Failures of a connection that was working.
        {"terminating connection", QStringLiteral("сервер PostgreSQL прервал соединение (остановлен или перезапущен)")},
        {"server closed the connection", QStringLiteral("соединение с сервером PostgreSQL прервано (%1)").arg(where)},
        {"no connection to the server", QStringLiteral("соединение с сервером PostgreSQL прервано (%1)").arg(where)},
        {"shutting down", QStringLiteral("сервер PostgreSQL останавливается")},
        {"starting up", QStringLiteral("сервер PostgreSQL ещё запускается")},
        {"permission denied for", QStringLiteral("у пользователя %1 нет прав на таблицы базы %2 (нужен GRANT)")
                                      .arg(user, Quoted(settings.name))},
        {"No space left", QStringLiteral("на сервере базы данных нет места на диске")},
        {"could not extend file", QStringLiteral("на сервере базы данных нет места на диске")},
        {"read-only transaction", QStringLiteral("база данных открыта только для чтения (резервный сервер)")},
    };
    QString reason;
    if (driverMessage.contains(QLatin1StringView("does not exist"))) {
        if (driverMessage.contains(QLatin1StringView("role")))
            reason = QStringLiteral("на сервере нет пользователя %1").arg(user);
        else if (driverMessage.contains(QLatin1StringView("database")))
            reason = QStringLiteral("на сервере нет базы данных %1").arg(Quoted(settings.name));
    }
    for (const auto& [words, text] : known) {
        if (!reason.isEmpty())
            break;
        if (driverMessage.contains(QLatin1StringView(words)))
            reason = text;
    }
    if (reason.isEmpty()) // not one of the causes above: the server's own words
        reason = QStringLiteral("сервер PostgreSQL ответил: %1").arg(driverMessage.simplified());
    return reason;
}

T_STORE_TARGET StoreTargetOf(const T_DATABASE_SETTINGS& settings)
{
    T_STORE_TARGET target;
    target.postgres = settings.IsPostgres();
    target.host = settings.host;
    target.port = settings.port;
    target.name = settings.name;
    target.user = settings.user;
    target.password = settings.password;
    target.receiver = settings.receiverName.isEmpty() ? QSysInfo::machineHostName() : settings.receiverName;
    target.options = PostgresConnectOptions();
    target.description = QStringLiteral("PostgreSQL, база %1 (%2)").arg(Quoted(settings.name), Where(settings));
    target.describeFailure = [settings](const QString& message) { return DatabaseFailureReason(settings, message); };
    return target;
}

T_DATABASE_CHECK CheckDatabase(const T_DATABASE_SETTINGS& settings, const QString& sqliteFile)
{
    const QString connection = QStringLiteral("varkon-check-%1").arg(connectionNumber.fetchAndAddRelaxed(1));
    if (!settings.IsPostgres())
        return CheckSqlite(sqliteFile, connection);
    if (!QSqlDatabase::isDriverAvailable(settings.driver))
        return {false, QStringLiteral("Драйвер PostgreSQL для Qt не установлен (пакет libqt6sql6-psql).")};
    T_DATABASE_CHECK result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(settings.driver, connection);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setDatabaseName(settings.name);
        if (!settings.user.isEmpty())
            db.setUserName(settings.user);
        if (!settings.password.isEmpty())
            db.setPassword(settings.password);
        db.setConnectOptions(PostgresConnectOptions());
        if (!db.open()) {
            result.text = DatabaseFailureText(settings, db.lastError().databaseText());
        } else {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT current_setting('server_version'), current_user, current_database()"))
                && query.next()) {
                result.ok = true;
                result.text = QStringLiteral("Соединение установлено: PostgreSQL %1, база данных %2, пользователь %3 "
                                             "(%4).")
                                  .arg(query.value(0).toString(), Quoted(query.value(2).toString()),
                                       Quoted(query.value(1).toString()), Where(settings));
            } else {
                result.text = DatabaseFailureText(settings, query.lastError().databaseText());
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return result;
}

CDatabaseProbe::CDatabaseProbe(QObject* parent) : QObject(parent) {}

CDatabaseProbe::~CDatabaseProbe()
{
    if (thread_.joinable())
        thread_.join();
}

bool CDatabaseProbe::Start(const T_DATABASE_SETTINGS& settings, const QString& sqliteFile)
{
    if (running_)
        return false;
    if (thread_.joinable())
        thread_.join(); // the previous check has delivered its result
    running_ = true;
    thread_ = std::thread([this, settings, sqliteFile] {
        const T_DATABASE_CHECK result = CheckDatabase(settings, sqliteFile);
        // Delivered on this object's thread; a probe destroyed meanwhile has
        // waited for this thread and receives nothing.
        QMetaObject::invokeMethod(this, [this, result] {
            running_ = false;
            emit finished(result);
        }, Qt::QueuedConnection);
    });
    return true;
}
