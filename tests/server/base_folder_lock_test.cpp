// The base folder's lock in process: taken, refused while another holds it
// (whatever its file says), and let go.
#include "server/core/base_folder_lock.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Another server's lock on `folder`: a descriptor of its own with the file
// holding `content`. Closed at the end of the scope.
class COtherHolder
{
public:
    COtherHolder(const QString& folder, const QByteArray& content)
    {
        const QByteArray path = QFile::encodeName(CBaseFolderLock::FilePath(folder));
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(::write(fd_, content.constData(), static_cast<size_t>(content.size())), content.size());
    }
    ~COtherHolder() { ::close(fd_); }

private:
    int fd_ = -1;
};

} // namespace

TEST(BaseFolderLock, IsTakenWithTheHoldersNameAndLetGo)
{
    const QString folder = MakeTempFolder() + QStringLiteral("/новый/каталог"); // made when missing
    CBaseFolderLock lock;
    ASSERT_EQ(lock.Take(folder), CBaseFolderLock::Outcome::Locked);
    EXPECT_TRUE(lock.IsLocked());
    QFile file(CBaseFolderLock::FilePath(folder));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::number(::getpid()) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');

    // A second holder, even in this process, is refused and told who holds it.
    CBaseFolderLock second;
    ASSERT_EQ(second.Take(folder), CBaseFolderLock::Outcome::Held);
    EXPECT_FALSE(second.IsLocked());
    EXPECT_EQ(second.holderPid(), ::getpid());
    EXPECT_EQ(second.holderHost(), QSysInfo::machineHostName());

    lock.Release();
    EXPECT_EQ(second.Take(folder), CBaseFolderLock::Outcome::Locked);
    // The file stays, so a server that opened it locks the same file.
    EXPECT_TRUE(QFile::exists(CBaseFolderLock::FilePath(folder)));
}

TEST(BaseFolderLock, TheHoldersFileIsBelievedOnlyAsFarAsItMakesSense)
{
    const QString folder = MakeTempFolder();
    const QString held = QStringLiteral("Каталог базы данных %1 уже использует другой сервер мониторинга").arg(folder);
    const QString tail = QStringLiteral(". Второй сервер с тем же каталогом не запускается, чтобы не испортить журналы "
                                        "первого.");
    const struct
    {
        const char* name;
        QByteArray content;
        std::int64_t pid;
        QString host;
        QString says;
    } cases[] = {
        {"pid and host", "4242\nпульт-2\n", 4242, QStringLiteral("пульт-2"),
         held + QStringLiteral(": процесс 4242 на компьютере пульт-2") + tail},
        {"pid only", "4242\n", 4242, {}, held + QStringLiteral(": процесс 4242") + tail},
        {"not yet written", "", 0, {}, held + tail},
        {"no number", "сервер\nпульт-2\n", 0, {}, held + tail},
        {"negative", "-5\nпульт-2\n", 0, {}, held + tail},
        {"host too long", "17\n" + QByteArray(300, 'h') + "\n", 17, {}, held + QStringLiteral(": процесс 17") + tail},
        {"host not UTF-8", "17\n\xff\xfe\n", 17, {}, held + QStringLiteral(": процесс 17") + tail},
        {"binary", QByteArray(5000, '\0'), 0, {}, held + tail},
    };
    for (const auto& c : cases) {
        COtherHolder other(folder, c.content);
        CBaseFolderLock lock;
        ASSERT_EQ(lock.Take(folder), CBaseFolderLock::Outcome::Held) << c.name;
        EXPECT_EQ(lock.holderPid(), c.pid) << c.name;
        EXPECT_EQ(lock.holderHost(), c.host) << c.name;
        EXPECT_EQ(lock.RefusalText(), c.says) << c.name;
    }
}

TEST(BaseFolderLock, AnEmptySettingMeansTheUsersDataFolder)
{
    EXPECT_EQ(CBaseFolderLock::Resolve(QStringLiteral("/srv/база")), QStringLiteral("/srv/база"));
    EXPECT_TRUE(CBaseFolderLock::Resolve(QString()).endsWith(QStringLiteral("/Ostrel/Varkon")));
}
