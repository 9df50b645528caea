#pragma once

#include <QString>

// Where the server keeps its database, from the settings group [Database]:
// SQLite in the base folder (a desk, the default) or PostgreSQL (a station).
struct T_DATABASE_SETTINGS
{
    static constexpr char16_t kSqlite[] = u"QSQLITE";
    static constexpr char16_t kPostgres[] = u"QPSQL";
    static constexpr int kDefaultPort = 5432;

    QString driver = QString::fromUtf16(kSqlite);
    // A host name or address, or the folder of PostgreSQL's Unix socket;
    // empty for libpq's default socket.
    QString host;
    int port = kDefaultPort;
    QString name = QStringLiteral("varkon");
    // Empty for the name of the system user the program runs as.
    QString user;
    // Empty for libpq's own means: ~/.pgpass, or peer authentication over a
    // Unix socket.
    QString password;
    // ReceiverName: this receiver's name in the station (the `receiver` of
    // its events, its row in `receiver`); empty for the machine's host name.
    // Read only: SaveDatabaseSettings leaves it as the file has it.
    QString receiverName;

    bool IsPostgres() const { return driver == QString::fromUtf16(kPostgres); }
};

// Reads [Database] from the server's settings store; an unknown driver is
// SQLite's, a port outside 1..65535 the default.
T_DATABASE_SETTINGS LoadDatabaseSettings();
void SaveDatabaseSettings(const T_DATABASE_SETTINGS& settings);
