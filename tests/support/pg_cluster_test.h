#pragma once

// Tests against a real PostgreSQL: one private cluster for the whole test
// program (initdb is slow), skipped with a message where PostgreSQL is not
// installed, and a database of a test's own on request.
#include "tests/support/pg_cluster.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

class CPgClusterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (CPgCluster::BinFolder().isEmpty())
            return;
        cluster = new CPgCluster;
        started = cluster->Start();
    }
    static void TearDownTestSuite()
    {
        delete cluster;
        cluster = nullptr;
    }

    // A derived SetUp calls this first and returns when IsSkipped() or
    // HasFatalFailure(). A cluster that a test stopped is started again.
    void SetUp() override
    {
        if (CPgCluster::BinFolder().isEmpty())
            GTEST_SKIP() << "PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the station's database is not tested";
        ASSERT_TRUE(started) << cluster->error().toStdString();
        if (!cluster->IsRunning()) {
            ASSERT_TRUE(cluster->Start()) << cluster->error().toStdString();
        }
    }

    // The cluster's superuser over its socket; see isOpen() and lastError().
    static QSqlDatabase Connect(const QString& database, const QString& connection)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(cluster->socketFolder());
        db.setPort(cluster->port());
        db.setDatabaseName(database);
        db.setUserName(CPgCluster::superUser());
        db.open();
        return db;
    }

    // A new database, "<prefix>_N" with N counting this program's; empty,
    // with the test failed, when it could not be made.
    static QString CreateDatabase(const QString& prefix)
    {
        static int next = 0;
        const QString name = QStringLiteral("%1_%2").arg(prefix).arg(++next);
        {
            QSqlDatabase admin = Connect(QStringLiteral("postgres"), QStringLiteral("admin"));
            QSqlQuery query(admin);
            const bool made = admin.isOpen() && query.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
            EXPECT_TRUE(made) << admin.lastError().text().toStdString() << query.lastError().text().toStdString();
            if (!made)
                return {};
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
        return name;
    }

    static inline CPgCluster* cluster = nullptr;
    static inline bool started = false;
};
