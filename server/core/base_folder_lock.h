#pragma once

#include <QString>

#include <cstdint>

// One server per base folder: an exclusive flock on the file "Varkon.lock"
// in the folder, held while this object lives. The kernel releases it when
// the process ends, however it ends, so a stale lock never needs clearing.
// The file names its holder (process id, then host name, a line each), so
// that a second server can say who keeps it from the folder.
//
// Two servers on one folder would ruin each other's day files: each writes
// today's file whole and renames it over the other's.
class CBaseFolderLock
{
public:
    static constexpr char16_t kFileName[] = u"Varkon.lock";
    // What the file may hold; the rest is not read.
    static constexpr qint64 kMaxFileSize = 1024;

    enum class Outcome {
        Locked,   // the folder is this server's
        Held,     // another server holds it: see holderPid and holderHost
        Unlocked, // the lock file could not be made or opened (a read-only
                  // folder, say): nothing can be written there either, so the
                  // server goes on without the lock; error() says why
    };

    CBaseFolderLock() = default;
    ~CBaseFolderLock();
    CBaseFolderLock(const CBaseFolderLock&) = delete;
    CBaseFolderLock& operator=(const CBaseFolderLock&) = delete;

    // Takes the lock of `folder`, creating the folder and the file when
    // missing, without waiting; a lock held before is released first. Only
    // once the lock is taken is the file rewritten with this process's id
    // and host.
    Outcome Take(const QString& folder);
    void Release();
    bool IsLocked() const { return fd_ >= 0; }
    const QString& folder() const { return folder_; }

    // Held: the holder as its file names it; 0 and empty when it does not say.
    std::int64_t holderPid() const { return holderPid_; }
    const QString& holderHost() const { return holderHost_; }
    // Unlocked: the system's reason.
    const QString& error() const { return error_; }

    // Held: why this server does not start, in the operator's words.
    QString RefusalText() const;
    // Held: why this folder cannot be chosen in the settings.
    QString BusyText() const;

    // The base folder the settings store names, else the user's data folder.
    static QString ConfiguredFolder();
    // The folder a "Base folder" setting means: an empty one the user's data folder.
    static QString Resolve(const QString& setting);
    // The path of the lock file in `folder`.
    static QString FilePath(const QString& folder);

    // The folder chosen in the settings for the next start is kept for this
    // server until then, so that no other server can take it meanwhile; a
    // folder reserved before is let go. False, with *why set, when another
    // server holds the folder. A folder this process already holds needs no
    // reservation. One reservation per process; it ends with the process.
    static bool ReserveForNextStart(const QString& folder, QString* why);

private:
    // Who the file names; called while another process holds the lock.
    void ReadHolder(int fd);
    QString HolderText() const;

    int fd_ = -1;
    QString folder_;
    std::int64_t holderPid_ = 0;
    QString holderHost_;
    QString error_;
};
