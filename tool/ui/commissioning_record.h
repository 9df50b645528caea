#pragma once

#include "tool/device/register_image.h"
#include "tool/device/setting_fields.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The commissioning record of one controller for the bank's files, printed
// to PDF with Qt's own printing: the serial number, every setting in words,
// the keys in use (empty slots printed as empty), the SMS texts, the
// installer's name, the date and time, the tool's version, fields for the
// site's address and the cash machine's number, the installer's signature
// and the bank's acceptance. Every page carries the serial number and
// "страница N из M".
class CCommissioningRecord
{
public:
    T_SETTINGS settings{};
    std::optional<T_SMSTEXTS> smsTexts;
    QString smsFailure;   // why the SMS texts are missing, when they are
    QString installer;
    // Filled in when known; otherwise left as lines to fill in by hand.
    QString siteAddress;
    QString cashMachine;
    QDateTime printed;
    QString toolVersion;

    // The record as a rich-text document.
    QString Html() const;
    // The text on every page: the serial number above, the page below.
    QString PageHeader() const;
    static QString PageFooter(int page, int pages);
    // A4 pages; the old file is replaced only when the whole record was written.
    bool Print(const QString& path, QString* error) const;
};
