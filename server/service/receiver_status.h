#pragma once

#include <QString>

// Whether a receiver runs on a base folder, for `Varkon --status` and a
// keepalived check script. A receiver holds an exclusive flock on a lock
// file in its base folder for as long as it runs; the system releases it
// when the process ends, however it ends.
enum class ReceiverRole { Active, Standby, Stopped };

// Looks at the lock without waiting: Stopped unless a process holds it;
// then the role that process keeps in its role file (Active without one: a
// desk's receiver, or one that writes no role).
ReceiverRole ProbeReceiver(const QString& baseFolder);

// "Varkon.role" beside the lock file: a running service's role, one word
// ("active" or "standby"), rewritten whole at each change.
QString RoleFilePath(const QString& baseFolder);
// False when the file cannot be written.
bool WriteReceiverRole(const QString& baseFolder, ReceiverRole role);

// "active", "standby", "stopped".
QString RoleName(ReceiverRole role);
// 0 active, 1 standby, 3 stopped (3 is "not running" in the LSB's status
// codes, as `systemctl is-active` answers).
int RoleExitCode(ReceiverRole role);
