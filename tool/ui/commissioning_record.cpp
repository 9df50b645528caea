#include "tool/ui/commissioning_record.h"

#include "tool/device/device_texts.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

namespace {

constexpr int kResolutionDpi = 300;
constexpr int kMarginMm = 15;
constexpr int kFontPoints = 10;
constexpr int kKeySlots = 16;

QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString Row(const QString& name, const QString& value)
{
    return QStringLiteral("<tr><td>%1</td><td><b>%2</b></td></tr>").arg(Escaped(name), Escaped(value));
}

} // namespace

QString CCommissioningRecord::Html() const
{
    QString html = QStringLiteral(
        "<html><head><style>"
        "h1 { font-size: 16pt; } h2 { font-size: 12pt; margin-top: 12px; }"
        "td { padding: 1px 8px 1px 0; }"
        "</style></head><body>");
    html += QStringLiteral("<h1>Акт ввода в эксплуатацию контроллера охранной сигнализации</h1><table>");
    html += Row(QStringLiteral("Серийный номер"), SerialWords(settings));
    html += Row(QStringLiteral("Дата и время"), printed.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    html += Row(QStringLiteral("Монтажник"), installer);
    html += Row(QStringLiteral("Версия Tesmark"), toolVersion);
    html += QStringLiteral("</table><h2>Настройки</h2><table>");
    for (const T_SETTINGLINE& line : DescribeSettings(settings))
        html += Row(line.name, line.value);
    html += QStringLiteral("</table><h2>Ключи</h2><table>");
    for (int slot = 0; slot < kKeySlots; ++slot)
        html += QStringLiteral("<tr><td>%1</td></tr>").arg(Escaped(KeySlotText(slot, settings.keys[slot])));
    html += QStringLiteral("</table><h2>Тексты SMS</h2>");
    if (smsTexts) {
        html += QStringLiteral("<table>");
        for (int slot = 0; slot < kSmsTextCount; ++slot)
            html += Row(SmsOccasion(slot), SmsWords((*smsTexts)[slot]));
        html += QStringLiteral("</table>");
    } else {
        html += QStringLiteral("<p>Не прочитаны: %1</p>").arg(Escaped(smsFailure));
    }
    html += QStringLiteral("<p style=\"margin-top: 24px;\">Подпись монтажника: ______________________</p>"
                           "</body></html>");
    return html;
}

bool CCommissioningRecord::Print(const QString& path, QString* error) const
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolutionDpi);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Акт ввода в эксплуатацию, %1").arg(SerialWords(settings)));
        writer.setCreator(QStringLiteral("Tesmark %1").arg(toolVersion));
        QTextDocument document;
        QFont font = document.defaultFont();
        font.setPointSize(kFontPoints);
        document.setDefaultFont(font);
        document.setHtml(Html());
        document.print(&writer);
    }
    QSaveFile file(path);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("Не удалось записать файл «%1».").arg(path);
        return false;
    }
    return true;
}
