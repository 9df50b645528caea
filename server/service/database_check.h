#pragma once

#include "server/service/database_settings.h"
#include "server/store/store_target.h"

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

// The outcome of a trial connection to the configured database.
struct T_DATABASE_CHECK
{
    bool ok = false;
    // What was found, in Russian: the server's version, or why it failed.
    QString text;
};

// Connects to the database the settings name, asks its version and
// disconnects. Blocks for at most about kConnectTimeoutSeconds while the
// server does not answer. Any thread may call it: the connection is its own.
// For SQLite `sqliteFile` is the file the server would use.
T_DATABASE_CHECK CheckDatabase(const T_DATABASE_SETTINGS& settings, const QString& sqliteFile);

// How long libpq waits for a server that does not answer.
inline constexpr int kConnectTimeoutSeconds = 5;

// The options of every PostgreSQL connection of the server: a bounded wait
// for the server and the program's name in pg_stat_activity.
QString PostgresConnectOptions();

// A libpq failure in Russian, for the operator and the journal.
QString DatabaseFailureText(const T_DATABASE_SETTINGS& settings, const QString& driverMessage);
// The same as a reason without its sentence: "сервер PostgreSQL не принимает соединения (...)".
QString DatabaseFailureReason(const T_DATABASE_SETTINGS& settings, const QString& driverMessage);

// The store's database as the settings name it, with the messages above.
T_STORE_TARGET StoreTargetOf(const T_DATABASE_SETTINGS& settings);

// CheckDatabase on a thread of its own, so that a window stays responsive
// while a server is looked for; `finished` comes on the thread that started
// it. Its destruction waits for a check under way (at most the connect time-out).
class CDatabaseProbe final : public QObject
{
    Q_OBJECT

public:
    explicit CDatabaseProbe(QObject* parent = nullptr);
    ~CDatabaseProbe() override;

    // False while a check is under way.
    bool Start(const T_DATABASE_SETTINGS& settings, const QString& sqliteFile);
    bool IsRunning() const { return running_; }

signals:
    void finished(const T_DATABASE_CHECK& result);

private:
    std::thread thread_;
    bool running_ = false;
};
