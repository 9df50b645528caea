#pragma once

#include <QString>

#include <functional>

// The database the store writes: SQLite in the base folder (a desk, the
// default) or a station's PostgreSQL server, as [Database] names it.
struct T_STORE_TARGET
{
    bool postgres = false;
    // A host name or address, or the folder of PostgreSQL's Unix socket.
    QString host;
    int port = 5432;
    QString name;
    QString user;
    QString password;
    // The receiver's name in the station: the `receiver` of its events and
    // its row in `receiver`. Empty for this machine's host name.
    QString receiver;
    // Qt's connection options (libpq's, for PostgreSQL).
    QString options;
    // Where the database is, in the operator's words, fit to follow any
    // preposition: "PostgreSQL, база \"varkon\" (...)".
    QString description;
    // A driver's message about a failed connection in the operator's words;
    // the message itself when not set.
    std::function<QString(const QString&)> describeFailure;
};
