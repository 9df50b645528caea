// The store under the alarm book: its schema and versions, writes that wait
// while it cannot take them, a store that can only be read, a damaged one,
// and its reconciliation with the day files.
#include "tests/server/server_fixture.h"

#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "server/store/alarm_store.h"
#include "server/store/journal_reconciler.h"
#include "server/store/store_schema.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <limits>

namespace {

// How long a wait may take for the 20 ms retry timer to drain a backlog or clear a store problem:
// 20 seconds.
constexpr int kDeadlineMs = 20000;
// Seconds in one day, used to place events and day files one day before kNoon.
constexpr std::int64_t kDay = 86400;

// Reads every alarm over the whole int64 time range and drops rows with serial 0, which the
// disk-full case inserts only to fill the file.
std::vector<T_ALARM> Stored(const QString& folder)
{
    std::vector<T_ALARM> rows;
    for (T_ALARM& alarm : CAlarmStore::ReadRaisedBetween(folder, std::numeric_limits<std::int64_t>::min(),
                                                         std::numeric_limits<std::int64_t>::max()))
        if (alarm.serial != 0) // the rows a test filled a disk with
            rows.push_back(std::move(alarm));
    return rows;
}

// A connection of the test's own to the store in `folder`, for what a user's
// sqlite3 or a backup tool would do to it.
class CUserConnection
{
public:
    // A static counter gives each instance its own connection name, such as "user-0" and then
    // "user-1", so several user connections can coexist with the store's connection.
    explicit CUserConnection(const QString& folder) : name_(QStringLiteral("user-%1").arg(next_++))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(QDir(folder).filePath(CAlarmStore::kFileName));
        // A failed open is only recorded as a test failure; later Exec and Value calls then report
        // their own errors.
        EXPECT_TRUE(db.open());
    }
    ~CUserConnection()
    {
        // database(name_, false) does not reopen the connection. The temporary handle is gone by
        // the end of the statement, before removeDatabase drops the name.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    // Runs one statement and returns whether it worked, adding the SQL error text to any failure.
    // A BEGIN IMMEDIATE run here holds its lock until this object is destroyed.
    bool Exec(const QString& statement)
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        const bool ok = query.exec(statement);
        EXPECT_TRUE(ok) << statement.toStdString() << ": " << query.lastError().text().toStdString();
        return ok;
    }
    // Returns the first column of the first result row; if the statement fails or yields no row,
    // the failure is recorded and an invalid QVariant comes back.
    QVariant Value(const QString& statement)
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        EXPECT_TRUE(query.exec(statement) && query.next()) << statement.toStdString();
        return query.value(0);
    }
    // The table's field list, used to check that a dropped column was restored.
    QSqlRecord Record(const QString& table) { return QSqlDatabase::database(name_, false).record(table); }

private:
    // Shared by all instances and never reset, so names stay unique across tests in one run.
    static inline int next_ = 0;
    QString name_;
};

// The pipeline with its alarm book over a base folder, started.
struct CDesk
{
    // Members are built in declaration order: clock, then base (which needs clock), then journal
    // (which needs base). Points 1 to 9 are registered, so any other serial is a stranger.
    explicit CDesk(const QString& folder, std::int64_t now = kNoon) : clock(now), base(clock, folder), journal(base)
    {
        for (std::uint32_t serial = 1; serial <= 9; ++serial)
            base.AddPoint(serial);
    }
    // Journals load before the book starts. The retry interval is cut to 20 ms so waiting writes
    // are retried well within kDeadlineMs.
    void Start()
    {
        journal.LoadJournals();
        book.store().retryTimer().setInterval(20);
        book.Start();
    }
    // By default a shock report over GPRS; the frame goes through the whole pipeline, not straight
    // to the book.
    void Report(std::uint32_t serial, std::uint16_t flags = RF_SHOCK, std::uint8_t source = SRC_GPRS)
    {
        pipeline.AcceptReport(MakeFrame(serial, flags), source);
    }

    CManualClock clock;
    CPointBase base;
    CDayJournal journal;
    CPointListModel points;
    CEventListModel events;
    CAlarmListModel alarms;
    CRecordingSound sound;
    CRecordingAlert alert;
    // Book and pipeline are declared last, so they are built after everything they refer to and
    // destroyed before it.
    CAlarmBook book{base, alarms};
    CEventPipeline pipeline{base, journal, {points, events}, sound, alert, book};
};

// A store in `folder` with `open` open alarms of points 1, 2, 3 ... and no
// day file: what the store holds is all there is.
void MakeStore(const QString& folder, int open)
{
    {
        // The inner scope destroys the desk, closing its store, before the day file is removed.
        CDesk desk(folder);
        desk.Start();
        // Serials cycle 1 to 9 and flags alternate between shock and tilt. For example, i=0 gives
        // point 1 shock, i=1 gives point 2 tilt X, and i=9 gives point 1 shock again. Repeated
        // alarms of a point each stay open, as OpenCount shows.
        for (int i = 0; i < open; ++i)
            desk.Report(static_cast<std::uint32_t>(1 + i % 9), i % 2 ? RF_TILT_X : RF_SHOCK);
        ASSERT_EQ(desk.book.OpenCount(), open);
        // Nothing may remain queued, or the store would lack alarms once the desk is gone.
        ASSERT_EQ(desk.book.store().Queued(), 0u);
    }
    // With today's day file gone, reconciliation has nothing to add back, so later counts reflect
    // the store alone.
    ASSERT_TRUE(QFile::remove(CDayJournal::DayFileName(folder, kNoon)));
}

std::uint32_t Word32(const QByteArray& bytes, qint64 at)
{
    // Big-endian read of four bytes. Each byte goes through uint8 first so a signed char cannot
    // sign-extend. For example, 00 00 01 02 gives 258.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24
        | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16
        | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8
        | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3]));
}

// A page of the b-tree `name` below its root: the first child of the root
// (an interior page), or the root itself when it is the only page.
qint64 PageOf(const QString& folder, const QString& name, const QByteArray& bytes, int pageSize)
{
    // Finds the tree's root page through sqlite_master on a separate connection, closed when this
    // function returns.
    CUserConnection user(folder);
    const qint64 root =
        user.Value(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(name)).toLongLong();
    // SQLite numbers pages from 1, so page n starts at (n-1)*pageSize. With root 3 and 4096-byte
    // pages, that is offset 8192.
    const qint64 at = (root - 1) * pageSize;
    const auto type = static_cast<std::uint8_t>(bytes[at]);
    // In the SQLite file format, 0x0A and 0x0D mark leaf index and leaf table pages.
    if (type == 0x0A || type == 0x0D)
        return root; // a leaf: the whole tree
    // Interior page: 12 bytes of header, then two-byte cell pointers; each
    // cell begins with its left child's page number.
    const int cell = static_cast<std::uint8_t>(bytes[at + 12]) << 8 | static_cast<std::uint8_t>(bytes[at + 13]);
    // The first cell pointer is an offset within the page; the cell there starts with its left
    // child's page number, which is returned.
    return Word32(bytes, at + cell);
}

} // namespace

TEST(AlarmStore, OpensInWalModeWithAShortBusyTimeoutAndTheCurrentSchema)
{
    const QString folder = MakeTempFolder();
    CManualClock clock(kNoon);
    CAlarmStore store(folder, clock);
    ASSERT_TRUE(store.Open(kNoon));
    // Uses the store's own connection, because busy_timeout is a per-connection setting and only
    // the store's value matters.
    QSqlQuery query(QSqlDatabase::database(store.ConnectionName(), false));
    const std::pair<const char*, QVariant> expected[] = {
        {"PRAGMA journal_mode", QStringLiteral("wal")},
        {"PRAGMA busy_timeout", CStoreSchema::kBusyTimeoutMs},
        {"PRAGMA user_version", CStoreSchema::kVersion},
    };
    for (const auto& [statement, value] : expected) {
        ASSERT_TRUE(query.exec(QString::fromLatin1(statement)) && query.next()) << statement;
        EXPECT_EQ(query.value(0).toString(), value.toString()) << statement;
    }
    // The receiving thread blocks for up to this long on a locked store, so it must stay well
    // under a second.
    EXPECT_LT(CStoreSchema::kBusyTimeoutMs, 100); // never a second on the thread that receives
}

// While the store cannot take writes, alarms and acknowledgements wait in
// memory; the status line says so once, and once more when all is written.
TEST(AlarmStoreRetry, WritesWaitInMemoryAndReachTheStoreWhenItWorksAgain)
{
    // Four different reasons writes fail; each run gets a fresh folder and desk.
    enum Kind { FolderIsAFile, StoreIsAFolder, DiskFull, LockedByAnotherProgram };
    for (const Kind kind : {FolderIsAFile, StoreIsAFolder, DiskFull, LockedByAnotherProgram}) {
        // The trace shows the enum's number, in declaration order from 0.
        SCOPED_TRACE(kind);
        const QString root = MakeTempFolder();
        QString folder = root;
        // A plain file where the folder should be, so nothing can be created inside it.
        if (kind == FolderIsAFile) {
            folder = root + QStringLiteral("/plain");
            QFile file(folder);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        } else if (kind == StoreIsAFolder) {
            // A directory at the store file's own path.
            ASSERT_TRUE(QDir(root).mkdir(CAlarmStore::kFileName));
        }
        CDesk desk(folder);
        QSignalSpy told(&desk.book, &CAlarmBook::storeStatusChanged);
        desk.Start();
        std::unique_ptr<CUserConnection> user;
        // Here the store first opens normally, so no status change has been signalled yet.
        if (kind == DiskFull) {
            ASSERT_TRUE(told.isEmpty());
            // The file may not grow any more, and what room it has is taken.
            QSqlQuery query(QSqlDatabase::database(desk.book.store().ConnectionName(), false));
            ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA page_count")) && query.next());
            const int pages = query.value(0).toInt();
            // max_page_count applies per connection, so it is set on the store's connection, two
            // pages above the current size. The loop then fills those pages with serial-0 rows.
            ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 2)));
            for (int guard = 0; guard < 10000
                 && query.exec(QStringLiteral("INSERT INTO alarm (serial, code, source, raised_at, acked_at) "
                                              "VALUES (0, 0, 0, 0, 0)"));
                 ++guard) {
            }
            // Confirms the loop ended on a full database, not on the 10000-row guard.
            ASSERT_EQ(query.lastError().nativeErrorCode(), QStringLiteral("13")); // SQLITE_FULL
        } else if (kind == LockedByAnotherProgram) {
            ASSERT_TRUE(told.isEmpty());
            // BEGIN IMMEDIATE takes the write lock and keeps it until the user connection is
            // reset.
            user = std::make_unique<CUserConnection>(folder);
            ASSERT_TRUE(user->Exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        for (std::uint32_t serial = 1; serial <= 3; ++serial)
            desk.Report(serial);
        // The acknowledgement succeeds in memory even though its store write must wait.
        EXPECT_EQ(desk.book.AcknowledgePoint(2, QStringLiteral("проверено")), 1);
        // Three failed alarm writes and one failed acknowledgement produce a single status change.
        EXPECT_EQ(told.size(), 1);
        EXPECT_FALSE(desk.book.storeProblem().isEmpty());
        // Three raised minus one acknowledged leaves two open.
        EXPECT_EQ(desk.book.OpenCount(), 2);
        EXPECT_EQ(desk.base.todayEvents().size(), 3u); // journaled all the same

        // The cause goes away: everything waiting is written.
        switch (kind) {
        case FolderIsAFile:
            // The file is swapped for a real folder, so the store can now be created.
            ASSERT_TRUE(QFile::remove(folder));
            ASSERT_TRUE(QDir().mkdir(folder));
            break;
        case StoreIsAFolder: ASSERT_TRUE(QDir(root).rmdir(CAlarmStore::kFileName)); break;
        case DiskFull: {
            QSqlQuery query(QSqlDatabase::database(desk.book.store().ConnectionName(), false));
            ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA max_page_count = 1000000")));
            break;
        }
        // Destroying the connection closes it, ending the open transaction and releasing its lock.
        case LockedByAnotherProgram: user.reset(); break;
        }
        // The retry timer writes the backlog; the problem text clears once everything is written.
        ASSERT_TRUE(QTest::qWaitFor([&] { return desk.book.storeProblem().isEmpty(); }, kDeadlineMs))
            << desk.book.storeProblem().toStdString();
        // The second signal marks the recovery, and a notice replaces the problem.
        EXPECT_EQ(told.size(), 2);
        EXPECT_FALSE(desk.book.storeNotice().isEmpty());
        const auto stored = Stored(folder);
        ASSERT_EQ(stored.size(), 3u);
        for (const T_ALARM& alarm : stored) {
            // Only point 2 was acknowledged. Positive ids show every row received a real row id.
            EXPECT_EQ(alarm.IsOpen(), alarm.serial != 2) << alarm.serial;
            EXPECT_GT(alarm.id, 0);
        }
        EXPECT_EQ(stored[1].comment, QStringLiteral("проверено"));
        // The list names them by their row ids.
        ASSERT_EQ(desk.alarms.OpenRows().size(), 2u);
        // The open list now carries the store's row ids for points 1 and 3.
        EXPECT_EQ(desk.alarms.OpenRows()[0].alarm.id, stored[0].id);
        EXPECT_EQ(desk.alarms.OpenRows()[1].alarm.id, stored[2].id);
        // And the store takes the next alarm at once.
        desk.Report(4);
        // With the store working, the new alarm is written at once rather than queued.
        EXPECT_EQ(Stored(folder).size(), 4u);
    }
}

TEST(AlarmStoreSchema, AStoreWithADroppedColumnIsMigratedAndItsAlarmsListed)
{
    // Each run drops one of these columns and sets user_version 1, so the store looks like an
    // older schema.
    for (const char* column : {"escalated_at", "comment"}) {
        SCOPED_TRACE(column);
        const QString folder = MakeTempFolder();
        MakeStore(folder, 3);
        {
            CUserConnection user(folder);
            user.Exec(QStringLiteral("ALTER TABLE alarm DROP COLUMN %1").arg(QLatin1String(column)));
            user.Exec(QStringLiteral("PRAGMA user_version = 1"));
        }
        CDesk desk(folder);
        desk.Start();
        // Migration must open without a problem and keep all three open alarms.
        EXPECT_TRUE(desk.book.storeProblem().isEmpty()) << desk.book.storeProblem().toStdString();
        EXPECT_EQ(desk.book.OpenCount(), 3);
        desk.Report(5);
        EXPECT_EQ(desk.book.AcknowledgePoint(5, QStringLiteral("ложная")), 1);
        const auto stored = Stored(folder);
        ASSERT_EQ(stored.size(), 4u);
        // The new alarm's comment is stored, which proves the restored column is writable.
        EXPECT_EQ(stored[3].comment, QStringLiteral("ложная"));
        CUserConnection user(folder);
        EXPECT_EQ(user.Value(QStringLiteral("PRAGMA user_version")).toInt(), CStoreSchema::kVersion);
        // After migration the version is current and the dropped column is back.
        EXPECT_TRUE(user.Record(QStringLiteral("alarm")).contains(QLatin1String(column)));
    }
}

// A store that can be read but not written (here its log cannot be made,
// as in a read-only folder): its alarms are listed, new ones wait.
TEST(AlarmStoreReadOnly, AStoreThatCannotBeWrittenIsStillListed)
{
    const QString folder = MakeTempFolder();
    MakeStore(folder, 3);
    // A directory at the WAL file's path stops SQLite from creating its log, so the store can be
    // read but not written.
    const QString wal = QDir(folder).filePath(CAlarmStore::kFileName + QStringLiteral("-wal"));
    ASSERT_FALSE(QFile::exists(wal));
    ASSERT_TRUE(QDir().mkdir(wal));
    CDesk desk(folder);
    desk.Start();
    EXPECT_EQ(desk.book.store().state(), CAlarmStore::State::ReadOnly);
    EXPECT_TRUE(desk.book.storeProblem().startsWith(QStringLiteral("Хранилище тревог не записывается")))
        << desk.book.storeProblem().toStdString();
    ASSERT_EQ(desk.book.OpenCount(), 3);
    desk.Report(7);
    EXPECT_EQ(desk.book.OpenCount(), 4);
    // The new alarm is listed in memory with id 4, after ids 1 to 3 read from the store.
    EXPECT_EQ(desk.alarms.OpenRows().back().alarm.id, 4);
    // Removing the directory lets the retry timer write the waiting alarm.
    ASSERT_TRUE(QDir().rmdir(wal));
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk.book.storeProblem().isEmpty(); }, kDeadlineMs));
    // Writing the waiting alarm must not add a second copy of it to the list.
    EXPECT_EQ(desk.book.OpenCount(), 4); // nothing listed twice
    const auto stored = Stored(folder);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3].serial, 7u);
}

// A damaged page: the store is set aside, and what can be read of it is
// carried into the new one, with the operator told how much.
TEST(AlarmStoreDamage, ADamagedStoreKeepsItsOpenAlarms)
{
    // Damages the open-alarm index on one run and the alarm table itself on the other.
    for (const char* tree : {"alarm_open", "alarm"}) {
        SCOPED_TRACE(tree);
        const QString folder = MakeTempFolder();
        // 300 alarms make each tree span more than one page, so a page below the root exists.
        constexpr int kOpen = 300;
        MakeStore(folder, kOpen);
        {
            // The page size is read from the store itself, so page offsets match the file.
            const int pageSize = CUserConnection(folder).Value(QStringLiteral("PRAGMA page_size")).toInt();
            QFile file(QDir(folder).filePath(CAlarmStore::kFileName));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            const qint64 damaged = PageOf(folder, QString::fromLatin1(tree), bytes, pageSize);
            // Page 1 holds the file header and schema and must not be the one damaged.
            ASSERT_GT(damaged, 1);
            file.seek((damaged - 1) * pageSize);
            // Overwrites the whole page with a single filler byte.
            file.write(QByteArray(pageSize, '\x5A'));
        }
        CDesk desk(folder);
        QSignalSpy warned(&desk.book, &CAlarmBook::storeWarning);
        desk.Start();
        // Exactly one warning reports the salvage.
        ASSERT_EQ(warned.size(), 1) << desk.book.storeProblem().toStdString();
        const CAlarmStore::T_SALVAGE& salvage = desk.book.store().salvage();
        EXPECT_FALSE(desk.book.store().AsidePath().isEmpty());
        // MakeStore made only open alarms, so every recovered alarm is open.
        EXPECT_EQ(salvage.recovered, salvage.recoveredOpen);
        const QString text = warned[0][0].toString();
        EXPECT_TRUE(text.contains(QStringLiteral("перенесено тревог: %1, из них открытых: %1; не удалось прочитать "
                                                 "записей: %2")
                                      .arg(salvage.recoveredOpen)
                                      .arg(salvage.unreadable)))
            << text.toStdString();
        // A damaged index leaves the table readable, so all 300 are recovered. A damaged table
        // page loses some rows, but recovered plus unreadable still totals 300.
        if (QLatin1String(tree) == QLatin1String("alarm_open")) {
            EXPECT_EQ(salvage.recoveredOpen, kOpen);
            EXPECT_EQ(salvage.unreadable, 0);
        } else {
            EXPECT_GT(salvage.recoveredOpen, 0);
            EXPECT_GT(salvage.unreadable, 0);
            EXPECT_EQ(salvage.recoveredOpen + salvage.unreadable, kOpen);
        }
        // The book lists exactly what was recovered, and the new store holds the same rows.
        EXPECT_EQ(desk.book.OpenCount(), salvage.recoveredOpen);
        EXPECT_EQ(static_cast<int>(Stored(folder).size()), salvage.recoveredOpen);
    }
}

// The day file holds the alarm events; the store gets a row for each one it
// lacks, once.
TEST(AlarmReconciliation, EveryAlarmOfTheDayFilesHasItsRowOnce)
{
    const T_EVENT shock1 = MakeEvent(1, SRC_GPRS, EV_SHOCK, kNoon - 60);
    const T_EVENT tilt2 = MakeEvent(2, SRC_GPRS, EV_TILT_X, kNoon - 50);
    const T_EVENT safe3 = MakeEvent(3, SRC_SMS, EV_SAFE_OPEN, kNoon - 40);
    // An arming event, which the cases show is not turned into an alarm row.
    const T_EVENT armed3 = MakeEvent(3, SRC_SMS, EV_ARMED, kNoon - 30);
    // Serial 0x5555 is not among points 1 to 9, so it gets no row.
    const T_EVENT stranger = MakeEvent(0x5555, SRC_GPRS, EV_SHOCK, kNoon - 20); // not registered
    // Goes into yesterday's day file, which reconciliation also reads.
    const T_EVENT yesterday = MakeEvent(4, SRC_GPRS, EV_CABINET_OPEN, kNoon - kDay);
    struct Case
    {
        const char* what;
        std::vector<T_EVENT> today;
        std::vector<T_EVENT> stored; // rows the store has
        std::vector<std::uint32_t> added;
    };
    // Worked example for an empty store: shock1, tilt2 and yesterday's point 4 are added, while
    // armed3 and the stranger are not, giving {4, 1, 2}. In the SMS case, two identical events
    // against one stored row add one more row, so matching is per occurrence.
    const Case cases[] = {
        {"an empty store", {shock1, tilt2, armed3, stranger}, {}, {4, 1, 2}},
        {"the newest rows missing", {shock1, tilt2, safe3, armed3}, {shock1}, {2, 3}},
        {"two SMS in one second, one row", {safe3, safe3}, {safe3}, {3}},
        {"nothing missing", {shock1, tilt2}, {shock1, tilt2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = MakeTempFolder();
        CManualClock clock(kNoon);
        ASSERT_TRUE(CDayJournal::WriteDayFile(CDayJournal::DayFileName(folder, kNoon), c.today));
        ASSERT_TRUE(CDayJournal::WriteDayFile(CDayJournal::DayFileName(folder, kNoon - kDay), {yesterday}));
        {
            // The inner scope closes this store before each desk opens it.
            CAlarmStore store(folder, clock);
            ASSERT_TRUE(store.Open(kNoon));
            for (const T_EVENT& event : c.stored) {
                T_ALARM alarm;
                alarm.serial = event.serial;
                alarm.code = event.code;
                alarm.source = event.source;
                alarm.raisedAt = event.time;
                store.Insert(alarm);
            }
            ASSERT_TRUE(store.Commit());
        }
        // A second start must add nothing, so reconciliation runs only once per missing row.
        for (int start = 0; start < 2; ++start) {
            CDesk desk(folder);
            desk.Start();
            const auto rows = Stored(folder);
            ASSERT_EQ(rows.size(), c.stored.size() + c.added.size()) << start;
            std::vector<std::uint32_t> added;
            // Rows after the pre-stored ones are the added ones; both sides are sorted because
            // their order is not checked.
            for (std::size_t i = c.stored.size(); i < rows.size(); ++i) {
                added.push_back(rows[i].serial);
                EXPECT_TRUE(rows[i].IsOpen());
            }
            std::sort(added.begin(), added.end());
            std::vector<std::uint32_t> expected = c.added;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(added, expected) << start;
            EXPECT_EQ(desk.book.OpenCount(), static_cast<int>(rows.size()));
        }
    }
}

TEST(AlarmReconciliation, APointLostWithItsRegisterComesBackFromItsNewPointEvent)
{
    CManualClock clock(kNoon);
    CPointBase base(clock, MakeTempFolder());
    base.AddPoint(1);
    // Only point 1 is registered. Today's new-point events are for points 1, 2, 3 and 4, and
    // yesterday's is for point 5.
    base.SetJournals({MakeEvent(1, SRC_GPRS, EV_NEW_POINT, kNoon - 100), MakeEvent(2, SRC_GPRS, EV_NEW_POINT, kNoon - 90),
                      MakeEvent(2, SRC_GPRS, EV_SHOCK, kNoon - 90), MakeEvent(3, SRC_SMS, EV_NEW_POINT, kNoon - 10),
                      MakeEvent(4, SRC_GPRS, EV_NEW_POINT, kNoon - 5)},
                     {MakeEvent(5, SRC_GPRS, EV_NEW_POINT, kNoon - kDay)});
    struct Case
    {
        std::int64_t registerWritten;
        std::vector<std::uint32_t> lost;
    };
    // Every new-point event at or after the register's time counts as lost, unless its point is
    // still registered. The same second counts too, so at kNoon-90 point 2 is lost. At kNoon-50
    // point 2 predates the register, so its deletion stands.
    const Case cases[] = {
        {std::numeric_limits<std::int64_t>::min(), {5, 2, 3, 4}}, // no register file
        {kNoon - 90, {2, 3, 4}},                                  // written in the second of point 2
        {kNoon - 50, {3, 4}},  // 2 was in it, and the operator deleted it since
        {kNoon, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CJournalReconciler::LostPoints(base, c.registerWritten), c.lost) << c.registerWritten;
}

TEST_F(PipelineTest, TheAlarmsOfAPassReachTheStoreTogetherAfterTheDayFile)
{
    book.Start();
    const QString dayFile = CDayJournal::DayFileName(folder, kNoon);
    std::vector<T_EVENT> onDisk;
    // While the journal is held, the alarms of the pass queue in the store and nothing reaches the
    // day file.
    pipeline.HoldJournal();
    for (std::uint32_t serial = 1; serial <= 3; ++serial)
        Report(serial, RF_SHOCK);
    EXPECT_EQ(book.store().Queued(), 3u);
    EXPECT_TRUE(Stored(folder).empty());
    // The day file is empty or missing here; the read's result is not checked.
    CDayJournal::ReadDayFile(dayFile, onDisk);
    EXPECT_TRUE(onDisk.empty());
    // Releasing writes the six events to the day file and the three queued alarms to the store.
    pipeline.ReleaseJournal();
    EXPECT_EQ(book.store().Queued(), 0u);
    ASSERT_TRUE(CDayJournal::ReadDayFile(dayFile, onDisk));
    EXPECT_EQ(onDisk.size(), 6u); // three new points, three alarms
    EXPECT_EQ(Stored(folder).size(), 3u);
}

// A storm of alarms reaches the views in a few announcements, the first at
// once, the next no sooner than kAnnounceInterval after the one before.
TEST(AlarmList, ANewAlarmStormIsAnnouncedAFewTimesASecond)
{
    CAlarmListModel list;
    // Fails the test at once on any inconsistent model signal.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<qint64> announcedAt;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&] { announcedAt.push_back(elapsed.elapsed()); });
    T_ALARM alarm;
    alarm.id = 1;
    // AddOpen defers the insert: the row appears only after the event loop runs.
    list.AddOpen({alarm, QString(), {}});
    EXPECT_EQ(list.rowCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.rowCount(), 1);
    // For one second, an alarm is added about every 5 ms, with ids 2, 3 and onward.
    for (int i = 2; elapsed.elapsed() < 1000; ++i) {
        alarm.id = i;
        list.AddOpen({alarm, QString(), {}});
        QTest::qWait(5);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.rowCount() == list.OpenCount(); }, kDeadlineMs));
    // The bound is the immediate announcement, one per interval within the second, and one
    // trailing. For example, an interval of 250 ms would allow 6.
    EXPECT_LE(announcedAt.size(), 1u + 1000 / CAlarmListModel::kAnnounceInterval + 1);
    for (std::size_t i = 1; i < announcedAt.size(); ++i)
        EXPECT_GE(announcedAt[i] - announcedAt[i - 1], CAlarmListModel::kAnnounceInterval - 1);
    // Acknowledging announces what waits first.
    alarm.id = 9999;
    list.AddOpen({alarm, QString(), {}});
    // Alarm 9999 is still pending, so acknowledging alarm 2 must first insert it. It then appears
    // at row 0, and the acknowledged row stays listed beyond OpenCount.
    T_ALARM acked = *list.FindOpen(2);
    acked.ackedAt = kNoon;
    EXPECT_TRUE(list.Acknowledge(acked));
    EXPECT_EQ(list.rowCount(), list.OpenCount() + 1);
    EXPECT_EQ(list.RowAt(0).alarm.id, 9999);
}
