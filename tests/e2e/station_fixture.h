/*
 * A test fixture layered on the PostgreSQL cluster fixture. SetUp lets the base class start first,
 * then makes a temporary home and base folder, picks a free local port, writes the server settings
 * and creates a database whose handle is kept open under the connection name "test". Tests then
 * call UsePostgres to point the settings at that database, StartService to run the program and
 * wait for its port, and RunEmulator to feed it. Count queries results through the open handle,
 * and StopService ends the run.
 */
#pragma once

// A station for the tests that run Varkon --service against PostgreSQL: one
// private cluster per test program, a database of its own per test, the
// service's settings in a temporary home naming it, and the controller
// emulator.
#include "tests/support/pg_cluster_test.h"
#include "tests/support/temp_env.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

class CStationFixture : public CPgClusterTest
{
protected:
    void SetUp() override
    {
        CPgClusterTest::SetUp();
        // When the base class skipped or failed fatally, nothing here is set up, so home, name and
        // port stay empty or zero.
        if (IsSkipped() || HasFatalFailure())
            return;
        home = MakeTempFolder();
        folder = MakeTempFolder();
        port = FreePort();
        ASSERT_TRUE(WriteServerSettings(home, port, folder));
        name = CreateDatabase(QStringLiteral("station"));
        ASSERT_FALSE(name.isEmpty());
        db = Connect(name, QStringLiteral("test"));
        ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    }
    void TearDown() override
    {
        // The handle is dropped before removing connections, because Qt warns about and keeps a
        // connection that a QSqlDatabase object still references.
        db = QSqlDatabase();
        for (const QString& connection : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(connection);
    }

    static quint16 FreePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        // Listening on port 0 lets the system choose an unused port; the probe closes when it goes
        // out of scope, freeing the port for the service.
        return probe.serverPort();
    }
    static bool Accepts(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        // Gives false if nothing accepts within one second.
        return probe.waitForConnected(1000);
    }

    // Opens the test's database again after the cluster was restarted.
    void Reconnect()
    {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
        db = Connect(name, QStringLiteral("test"));
    }

    // [Database] of the settings in `settingsHome` names the test's database.
    void UsePostgres(const QString& settingsHome)
    {
        QFile settings(settingsHome + QStringLiteral("/.config/Ostrel/Varkon.conf"));
        // Appending keeps what WriteServerSettings wrote; a second call adds another [Database]
        // section.
        ASSERT_TRUE(settings.open(QIODevice::Append));
        // Host is the cluster's socket folder, so the driver reaches the server through a Unix
        // socket rather than TCP.
        settings.write(QStringLiteral("\n[Database]\nDriver=QPSQL\nHost=%1\nPort=%2\nName=%3\nUser=%4\n")
                           .arg(cluster->socketFolder())
                           .arg(cluster->port())
                           .arg(name, CPgCluster::superUser())
                           .toUtf8());
    }
    void UsePostgres() { UsePostgres(home); }

    void StartService(QProcess& service)
    {
        PrepareProgram(service, home);
        service.setProcessChannelMode(QProcess::SeparateChannels);
        service.start(QStringLiteral(VARKON), {QStringLiteral("--service")});
        ASSERT_TRUE(service.waitForStarted(10000));
        // Polls for up to 60 s; on timeout the service's standard error goes into the failure
        // message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Accepts(port); }, 60000))
            << service.readAllStandardError().toStdString();
    }
    static void StopService(QProcess& service)
    {
        service.terminate();
        ASSERT_TRUE(service.waitForFinished(60000));
        EXPECT_EQ(service.exitCode(), 0);
    }

    // `controllers` from serial number 5000 on, `count` reports each,
    // plain and shock alarm reports alternating.
    void RunEmulator(QProcess& emulator, int controllers, int count, int intervalMs)
    {
        emulator.start(QStringLiteral(GPRS_SIM),
                       {QStringLiteral("--port"), QString::number(port), QStringLiteral("--serial"),
                        QStringLiteral("5000"), QStringLiteral("--controllers"), QString::number(controllers),
                        QStringLiteral("--count"), QString::number(count), QStringLiteral("--interval"),
                        QString::number(intervalMs), QStringLiteral("--spread"), QStringLiteral("--alternate")});
        ASSERT_TRUE(emulator.waitForStarted(10000));
    }

    qlonglong Count(const QString& table) const
    {
        QSqlQuery query(db);
        // The table name is pasted into the query text; a failed query or an empty result gives
        // -1.
        return query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && query.next()
            ? query.value(0).toLongLong()
            : -1;
    }

    QString home;
    QString folder;
    quint16 port = 0;
    QString name;
    QSqlDatabase db;
};
