// The lock a receiver holds on its base folder, and how --status reads it.
#include "server/service/receiver_status.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(ReceiverStatus, TheLockTellsActiveFromStopped)
{
    const QString folder = MakeTempFolder();
    // No receiver ever ran here: no lock file, and none is made by looking.
    EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Stopped);
    EXPECT_EQ(ProbeReceiver(folder + QStringLiteral("/not-there")), ReceiverRole::Stopped);
    EXPECT_FALSE(QFile::exists(ReceiverLockPath(folder)));
    {
        CReceiverLock lock;
        ASSERT_TRUE(lock.Take(folder)) << lock.error().toStdString();
        EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Active);
        EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Active); // looking took nothing away
        CReceiverLock second;
        EXPECT_FALSE(second.Take(folder));
        EXPECT_EQ(second.error(), QStringLiteral("Папку базы %1 уже занимает другой работающий сервер.").arg(folder));
    }
    // The file stays behind; nobody holds it.
    EXPECT_TRUE(QFile::exists(ReceiverLockPath(folder)));
    EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Stopped);
    CReceiverLock again;
    EXPECT_TRUE(again.Take(folder));

    const std::tuple<ReceiverRole, const char*, int> roles[] = {
        {ReceiverRole::Active, "active", 0}, {ReceiverRole::Standby, "standby", 1}, {ReceiverRole::Stopped, "stopped", 3}};
    for (const auto& [role, name, code] : roles) {
        EXPECT_EQ(RoleName(role), QLatin1StringView(name));
        EXPECT_EQ(RoleExitCode(role), code);
    }
}
