// The lock a receiver holds on its base folder, and how --status reads it.
#include "server/core/base_folder_lock.h"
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
    EXPECT_FALSE(QFile::exists(CBaseFolderLock::FilePath(folder)));
    {
        CBaseFolderLock lock;
        ASSERT_EQ(lock.Take(folder), CBaseFolderLock::Outcome::Locked) << lock.error().toStdString();
        EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Active);
        EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Active); // looking took nothing away
        CBaseFolderLock second;
        EXPECT_EQ(second.Take(folder), CBaseFolderLock::Outcome::Held);
    }
    // The file stays behind; nobody holds it.
    EXPECT_TRUE(QFile::exists(CBaseFolderLock::FilePath(folder)));
    EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Stopped);
    CBaseFolderLock again;
    EXPECT_EQ(again.Take(folder), CBaseFolderLock::Outcome::Locked);

    // A station's receiver keeps its role in the role file: standby reads
    // as such while the lock is held, and as stopped once it is not.
    ASSERT_TRUE(WriteReceiverRole(folder, ReceiverRole::Standby));
    EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Standby);
    ASSERT_TRUE(WriteReceiverRole(folder, ReceiverRole::Active));
    EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Active);
    ASSERT_TRUE(WriteReceiverRole(folder, ReceiverRole::Standby));
    again.Release();
    EXPECT_EQ(ProbeReceiver(folder), ReceiverRole::Stopped);

    const std::tuple<ReceiverRole, const char*, int> roles[] = {
        {ReceiverRole::Active, "active", 0}, {ReceiverRole::Standby, "standby", 1}, {ReceiverRole::Stopped, "stopped", 3}};
    for (const auto& [role, name, code] : roles) {
        EXPECT_EQ(RoleName(role), QLatin1StringView(name));
        EXPECT_EQ(RoleExitCode(role), code);
    }
}
