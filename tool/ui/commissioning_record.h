#pragma once

#include "tool/device/register_image.h"
#include "tool/device/setting_fields.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The commissioning record of one controller for the bank's files, printed
// to PDF with Qt's own printing: the serial number, every setting in words,
// the keys as the main window shows them, the SMS texts, the installer's
// name, the date and time, and the tool's version.
class CCommissioningRecord
{
public:
    T_SETTINGS settings{};
    std::optional<T_SMSTEXTS> smsTexts;
    QString smsFailure;   // why the SMS texts are missing, when they are
    QString installer;
    QDateTime printed;
    QString toolVersion;

    // The record as a rich-text document.
    QString Html() const;
    // A4 pages; the old file is replaced only when the whole record was written.
    bool Print(const QString& path, QString* error) const;
};
