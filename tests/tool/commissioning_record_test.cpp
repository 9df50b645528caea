// The commissioning record printed to PDF offscreen and read back with
// pdftotext, as anyone filing it would read it.
#include "tool/ui/commissioning_record.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs pdftotext with -layout, writing the text to standard output ("-"); a run that does not end
// within 30 s or exits non-zero gives an empty string, so every check on the text then fails.
QString PdfText(const QString& pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

CCommissioningRecord Sample()
{
    CCommissioningRecord record;
    T_SETTINGS& s = record.settings;
    // Each word prints as two dotted parts, high byte first: 0xC0A8 and 0x010A give 192.168.1.10.
    s.serverIp[0].Set(0xC0A8);
    s.serverIp[1].Set(0x010A);
    s.serverPort.Set(5000);
    s.temperatureLimit[1].Set(760);   // 40 degrees
    // Bit 0 of the mask is expected to print as the siren of angle 1.
    s.sirenMask.Set(1);
    // The phone fields take twelve bytes with no terminator; the server phone is expected grouped
    // as +7(916)987-65-43.
    std::memcpy(s.serverPhone, "+79169876543", 12);
    std::memcpy(s.smsPhone, "+79101234567", 12);
    // The prefix prints in reverse byte order and the serial words in hex, giving 01.02-0001-E240.
    s.serialPrefix[0] = 0x02;
    s.serialPrefix[1] = 0x01;
    s.serialNumber[0].Set(0x0001);
    s.serialNumber[1].Set(0xE240);
    // Bytes of 0xFF mark every key slot empty, printed as "пусто"; only index 2 gets a key, so the
    // record counts 1 of 16 and names it Ключ 3.
    std::memset(s.keys, 0xFF, sizeof s.keys);
    const std::uint8_t key[8] = {0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    // These eight bytes print as 1234 - 5678 - 9ABC - DE - 01: the second to eighth bytes in
    // pairs, the first byte last.
    std::memcpy(s.keys[2].k, key, 8);
    T_SMSTEXTS texts;
    texts[9] = QStringLiteral("Банкомат 17 снят с охраны");
    record.smsTexts = texts;
    record.installer = QStringLiteral("Петров Пётр Петрович");
    record.printed = QDateTime(QDate(2026, 12, 13), QTime(10, 15));
    record.toolVersion = QStringLiteral("1.0.0");
    return record;
}

// The record's pages as the bank's engineer reads them, page by page.
QStringList PdfPages(const QString& pdf)
{
    // pdftotext ends each page with a form feed, so splitting on it gives one piece per page;
    // SkipEmptyParts drops the empty piece after the last one.
    return PdfText(pdf).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
}

TEST(CommissioningRecordTest, PdfShowsSerialSettingsKeysTextsInstallerAndDate)
{
    // Without pdftotext the test stops here; the message names the package that provides it.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) << "poppler-utils";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("record.pdf"));
    QString error;
    ASSERT_TRUE(Sample().Print(pdf, &error)) << error.toStdString();

    const QString text = PdfText(pdf);
    for (const QString& expected : {
             QStringLiteral("Акт ввода в эксплуатацию"),
             QStringLiteral("01.02-0001-E240"),
             QStringLiteral("13.12.2026 10:15"),
             QStringLiteral("Петров Пётр Петрович"),
             QStringLiteral("1.0.0"),
             QStringLiteral("192.168.1.10"),
             QStringLiteral("Порт сервера"),
             QStringLiteral("5000"),
             QStringLiteral("+7(916)987-65-43"),
             QStringLiteral("Температура 1: верхний предел"),
             QStringLiteral("40.0 °C"),
             QStringLiteral("Угол 1: сирена"),
             QStringLiteral("Ключ 3: 1234 - 5678 - 9ABC - DE - 01"),
             QStringLiteral("Ключ 16: пусто"),
             QStringLiteral("Записано ключей: 1 из 16"),
             QStringLiteral("Угол 1: нижний предел"),
             QStringLiteral("ед. датчика"),
             QStringLiteral("в единицах датчика наклона"),
             QStringLiteral("Адрес объекта"),
             QStringLiteral("Номер банкомата"),
             QStringLiteral("Подпись монтажника"),
             QStringLiteral("Контроллер принят банком"),
             QStringLiteral("Фамилия, имя, отчество"),
             QStringLiteral("Снят с охраны"),
             QStringLiteral("Банкомат 17 снят с охраны"),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    // No empty slot is printed as bytes.
    EXPECT_FALSE(text.contains(QStringLiteral("FFFF - FFFF"))) << text.toStdString();

    // Every page names the controller and counts the pages; the bank's
    // acceptance comes on the last.
    const QStringList pages = PdfPages(pdf);
    // At least two pages, so the loop below checks the numbering on more than one.
    ASSERT_GE(pages.size(), 2);
    for (qsizetype n = 0; n < pages.size(); ++n) {
        SCOPED_TRACE(n + 1);
        EXPECT_TRUE(pages[n].contains(QStringLiteral("контроллер 01.02-0001-E240")));
        EXPECT_TRUE(pages[n].contains(QStringLiteral("страница %1 из %2").arg(n + 1).arg(pages.size())));
    }
    EXPECT_TRUE(pages.back().contains(QStringLiteral("Контроллер принят банком")));
    // With OSTREL_SHOTS set to a folder, a copy of the printed PDF is kept there to be looked at;
    // no check depends on it.
    if (const QString shots = qEnvironmentVariable("OSTREL_SHOTS"); !shots.isEmpty())
        QFile::copy(pdf, shots + QStringLiteral("/record.pdf"));
}

TEST(CommissioningRecordTest, MissingSmsTextsAreSaidAndUnwritableFileReported)
{
    QTemporaryDir dir;
    CCommissioningRecord record = Sample();
    // With no texts and a failure reason the record still prints, and says the texts were not
    // read, giving that reason.
    record.smsTexts.reset();
    record.smsFailure = QStringLiteral("Устройство не отвечает");
    const QString pdf = dir.filePath(QStringLiteral("record.pdf"));
    QString error;
    ASSERT_TRUE(record.Print(pdf, &error));
    EXPECT_TRUE(PdfText(pdf).contains(QStringLiteral("Не прочитаны: Устройство не отвечает")));

    // The folder "no" does not exist in the temporary directory, so Print returns false and fills
    // error.
    EXPECT_FALSE(record.Print(dir.filePath(QStringLiteral("no/folder/record.pdf")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Не удалось записать")));
}

} // namespace
