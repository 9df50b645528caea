#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

// A private PostgreSQL cluster for the tests that need a real server:
// initdb into a temporary folder, the server started with its Unix socket
// in that folder, on a free port of 127.0.0.1 as well, with trust
// authentication for the superuser "postgres". PostgreSQL refuses to run as
// root, so under root (as in CI) the folder is given to the user "nobody"
// and the programs run as that user. Stopped and removed at destruction.
class CPgCluster
{
public:
    CPgCluster();
    ~CPgCluster();
    CPgCluster(const CPgCluster&) = delete;
    CPgCluster& operator=(const CPgCluster&) = delete;

    // The folder of initdb, pg_ctl and postgres of the newest PostgreSQL
    // installed (/usr/lib/postgresql/<version>/bin); empty when none is.
    static QString BinFolder();

    // Creates and starts the cluster; false with the reason in error().
    bool Start();
    // Stops the server (it can be started again with Start, on the same
    // port when that is still free).
    void Stop();
    bool IsRunning() const { return running_; }

    const QString& error() const { return error_; }
    // The folder of the server's socket.
    QString socketFolder() const;
    int port() const { return port_; }
    static QString superUser() { return QStringLiteral("postgres"); }

private:
    // Runs one of PostgreSQL's programs, as "nobody" under root; false with
    // its output in error_.
    bool Run(const QString& program, const QStringList& arguments, int timeoutMs);
    QString DataFolder() const;

    std::unique_ptr<QTemporaryDir> folder_;
    QString bin_;
    int port_ = 0;
    bool created_ = false;
    bool running_ = false;
    QString error_;
};
