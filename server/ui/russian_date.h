#pragma once

#include <QDate>
#include <QString>

#include <cstdint>

// A date as a Russian sentence writes it, with the month's name in the
// genitive: "13 декабря 2026". The file names and the text export keep their
// own English-month formats; this is for what a person reads.
QString RussianDate(const QDate& date);
// The local date of a time in seconds since 1970.
QString RussianDate(std::int64_t time);
