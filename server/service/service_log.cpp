#include "server/service/service_log.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// sd-daemon's SD_ERR, SD_WARNING and SD_INFO.
constexpr const char* kErr = "<3>";
constexpr const char* kWarning = "<4>";
constexpr const char* kInfo = "<6>";

bool ToJournal()
{
    static const bool journal = [] {
        // "device:inode" of the journal's stream, as systemd documents it.
        const char* stream = std::getenv("JOURNAL_STREAM");
        struct stat info {};
        if (!stream || ::fstat(STDERR_FILENO, &info) != 0)
            return false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == info.st_dev
            && inode == info.st_ino;
    }();
    return journal;
}

void Write(const char* priority, const QString& text)
{
    // One line: a line break inside the text would make two messages.
    const QByteArray line = text.simplified().toUtf8();
    std::fprintf(stderr, "%s%s\n", ToJournal() ? priority : "", line.constData());
    std::fflush(stderr);
}

} // namespace

namespace ServiceLog {
void Info(const QString& text) { Write(kInfo, text); }
void Warning(const QString& text) { Write(kWarning, text); }
void Error(const QString& text) { Write(kErr, text); }
} // namespace ServiceLog
