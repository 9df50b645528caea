/*
 * Formats dates with the Russian genitive month name. An invalid date gives an empty string, and a
 * time in seconds is converted to its local date first.
 */
#include "server/ui/russian_date.h"

#include <QDateTime>

#include <array>

namespace {

constexpr std::array<const char16_t*, 12> kMonthsGenitive = {
    u"января", u"февраля", u"марта",    u"апреля",  u"мая",    u"июня",
    u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря",
};

} // namespace

QString RussianDate(const QDate& date)
{
    if (!date.isValid())
        return {};
    return QStringLiteral("%1 %2 %3")
        .arg(date.day())
        .arg(QString::fromUtf16(kMonthsGenitive[static_cast<std::size_t>(date.month() - 1)]))
        .arg(date.year());
}

QString RussianDate(std::int64_t time)
{
    return RussianDate(QDateTime::fromSecsSinceEpoch(time).date());
}
