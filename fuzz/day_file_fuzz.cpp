// Any bytes as a day file: the reader takes the whole records the file
// holds, whatever count it declares, and leaves out those that cannot be
// events.
#include "server/storage/day_journal.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/day_file_fuzz.base");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    std::vector<T_EVENT> events;
    const CDayJournal::T_DAY_READ read = CDayJournal::ReadDay(path, events);
    if (!read.opened || read.tooLarge)
        std::abort();
    // Every whole record is either an event or counted as left out.
    const std::size_t expected = size < 4 ? 0 : (size - 4) / sizeof(T_EVENT);
    if (events.size() + read.leftOut != expected)
        std::abort();
    for (const T_EVENT& event : events)
        if (!CDayJournal::IsEvent(event))
            std::abort();
    return 0;
}
