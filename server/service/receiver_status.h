#pragma once

#include <QString>

// Whether a receiver runs on a base folder, for `Varkon --status` and a
// keepalived check script. A receiver holds an exclusive flock on a lock
// file in its base folder for as long as it runs; the system releases it
// when the process ends, however it ends.
enum class ReceiverRole { Active, Standby, Stopped };

// The base folder of the settings in use: the stored one, else the user's
// data folder (as the register and the journals find it).
QString ConfiguredBaseFolder();

// The lock file a receiver holds in `baseFolder`.
QString ReceiverLockPath(const QString& baseFolder);

// Looks at the lock without waiting: Active while another process holds it.
// A standby receiver (one that waits for the station's lease) is not told
// apart yet: it holds no base folder lock and reads as Stopped.
ReceiverRole ProbeReceiver(const QString& baseFolder);

// "active", "standby", "stopped".
QString RoleName(ReceiverRole role);
// 0 active, 1 standby, 3 stopped (3 is "not running" in the LSB's status
// codes, as `systemctl is-active` answers).
int RoleExitCode(ReceiverRole role);

// The lock a receiver holds in its base folder while it runs.
class CReceiverLock
{
public:
    CReceiverLock() = default;
    ~CReceiverLock();
    CReceiverLock(const CReceiverLock&) = delete;
    CReceiverLock& operator=(const CReceiverLock&) = delete;

    // False, with the reason in error(), when another process holds it or
    // the file cannot be made.
    bool Take(const QString& baseFolder);
    const QString& error() const { return error_; }

private:
    int fd_ = -1;
    QString error_;
};
