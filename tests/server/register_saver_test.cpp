// Points that register themselves reach the register file soon after, in
// writes coalesced however many arrive, and the operator's points stay as
// the operator saved them.
#include "tests/server/server_fixture.h"

#include "server/storage/register_file.h"
#include "server/storage/register_saver.h"
#include "tests/support/temp_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace {

// Counts the times a file of the folder was put in place, by a rename over
// the old one or a link of a new one, as every whole-file write does.
class RenameCounter
{
public:
    RenameCounter(const QString& folder, const QString& name) : name_(QFile::encodeName(name))
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~RenameCounter() { ::close(fd_); }
    int Count()
    {
        alignas(inotify_event) std::array<char, 65536> buffer;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0)
                return count_;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len > 0 && name_ == event->name)
                    ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_ = -1;
    QByteArray name_;
    int count_ = 0;
};

class RegisterSaverTest : public ::testing::Test
{
protected:
    QString folder = MakeTempFolder();
    CManualClock clock{kNoon};
    CPointBase base{clock, folder};
    CRegisterSaver saver{base};
};

} // namespace

TEST_F(RegisterSaverTest, ANewPointReachesTheFileSoonAndTheOperatorsPointsStayAsSaved)
{
    base.AddPoint(11);
    base.SetName(0, QStringLiteral("Склад 1"));
    base.SetDescription(0, QStringLiteral("у входа"));
    base.SetPhone(0, QStringLiteral("9161234567"));
    ASSERT_TRUE(SaveRegister(base));

    base.AddPoint(22); // registered itself by reporting
    saver.PointAdded();
    EXPECT_TRUE(saver.Pending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 5000));

    // Without any stop: a new server finds both.
    CPointBase restarted(clock, folder);
    ASSERT_EQ(LoadRegister(restarted).status, RegisterLoadResult::Loaded);
    ASSERT_EQ(restarted.count(), 2);
    EXPECT_EQ(restarted.serials(), (std::vector<std::uint32_t>{11, 22}));
    EXPECT_EQ(restarted.names()[0], QStringLiteral("Склад 1"));
    EXPECT_EQ(restarted.descriptions()[0], QStringLiteral("у входа"));
    EXPECT_EQ(restarted.phones()[0], QStringLiteral("9161234567"));
    EXPECT_EQ(restarted.phones()[1], CPointBase::kNewPointPhone);
    QFile file(RegisterPath(base));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), SerializeRegister(base));
}

TEST_F(RegisterSaverTest, TheStopWritesWhatIsPending)
{
    base.AddPoint(33);
    saver.PointAdded();
    saver.Flush();
    EXPECT_FALSE(saver.Pending());
    CPointBase restarted(clock, folder);
    LoadRegister(restarted);
    EXPECT_EQ(restarted.serials(), std::vector<std::uint32_t>{33});
}

TEST_F(RegisterSaverTest, TenThousandNewPointsCostAFewWrites)
{
    RenameCounter writes(folder, QStringLiteral("SerialBase.base"));
    QElapsedTimer elapsed;
    elapsed.start();
    for (std::uint32_t serial = 1; serial <= 10000; ++serial) {
        base.AddPoint(serial);
        saver.PointAdded();
        if (serial % 100 == 0)
            QCoreApplication::processEvents(); // the timer may fire between arrivals
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 5000));
    const qint64 seconds = elapsed.elapsed() / 1000;
    const int count = writes.Count();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 2 + seconds); // at most one write a second, and the last one
    CPointBase restarted(clock, folder);
    LoadRegister(restarted);
    EXPECT_EQ(restarted.count(), 10000);
}

TEST_F(RegisterSaverTest, NothingIsWrittenWhileOff)
{
    saver.enabled = false;
    base.AddPoint(44);
    saver.PointAdded();
    saver.Flush();
    EXPECT_FALSE(QFile::exists(RegisterPath(base)));
}
