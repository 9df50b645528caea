/*
 * Turns a commissioning record into an HTML document and prints it as A4 pages of a PDF. Html
 * assembles the body from the stored settings, keys and SMS texts. Each value taken from data or
 * from the user is escaped. Print lays that body out in page-sized slices between a header from
 * PageHeader and a footer from PageFooter, builds the whole PDF in memory, and only then replaces
 * the target file.
 */
#include "tool/ui/commissioning_record.h"

#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr int kResolutionDpi = 300;
constexpr int kMarginMm = 15;
constexpr int kFontPoints = 10;
// Lines of the page's own font kept for the header and the footer.
constexpr qreal kHeaderLines = 2.0;
constexpr qreal kFooterLines = 2.0;
constexpr std::uint8_t kEmptyByte0 = 0x00;
constexpr std::uint8_t kEmptyByteF = 0xFF;

QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Both cells are escaped, so a < or & in a name or a value shows as text rather than markup; the
// value is bold.
QString Row(const QString& name, const QString& value)
{
    return QStringLiteral("<tr><td>%1</td><td><b>%2</b></td></tr>").arg(Escaped(name), Escaped(value));
}

// A field of the form: its value when known, a line to write on otherwise.
QString FormRow(const QString& name, const QString& value)
{
    // An empty value gets the fixed underline, which goes in unescaped; a non-empty value is
    // escaped and bolded as in Row.
    return QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
        .arg(Escaped(name), value.isEmpty() ? QStringLiteral("________________________________________")
                                            : QStringLiteral("<b>%1</b>").arg(Escaped(value)));
}

bool Empty(const T_KEY& key)
{
    // Only byte 7 of the key decides: 0x00 or 0xFF there counts as an empty slot, whatever the
    // other bytes hold.
    return key.k[7] == kEmptyByte0 || key.k[7] == kEmptyByteF;
}

bool Tilt(int control)
{
    // Any control id from IDC_TILT1_LOWER to IDC_TILT3_UPPER, both included, is treated as a tilt
    // limit and gets the sensor-unit suffix.
    return control >= IDC_TILT1_LOWER && control <= IDC_TILT3_UPPER;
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
    html += FormRow(QStringLiteral("Адрес объекта"), siteAddress);
    html += FormRow(QStringLiteral("Номер банкомата"), cashMachine);
    // A QDateTime that was never set is invalid, and its toString gives an empty string, so the
    // row would print an empty value.
    html += Row(QStringLiteral("Дата и время"), printed.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    html += Row(QStringLiteral("Монтажник"), installer);
    html += Row(QStringLiteral("Версия Tesmark"), toolVersion);
    html += QStringLiteral("</table><h2>Настройки</h2>"
                           "<p>Пределы углов наклона указаны в единицах датчика наклона (0 .. 4095), "
                           "как их хранит контроллер.</p><table>");
    for (const T_SETTINGLINE& line : DescribeSettings(settings))
        html += Row(line.name, Tilt(line.control) ? line.value + QStringLiteral(" ед. датчика") : line.value);
    // The count of keys in use matches the loop below: with three non-empty slots the line reads 3
    // out of kKeySlots.
    const auto used = std::count_if(std::begin(settings.keys), std::end(settings.keys),
                                    [](const T_KEY& key) { return !Empty(key); });
    html += QStringLiteral("</table><h2>Ключи</h2><p>Записано ключей: <b>%1 из %2</b></p><table>").arg(used).arg(kKeySlots);
    // Every slot is listed, numbered from 1: an empty one as "Ключ n: пусто", a filled one as
    // KeySlotText words it, and both are escaped.
    for (int slot = 0; slot < kKeySlots; ++slot)
        html += QStringLiteral("<tr><td>%1</td></tr>")
                    .arg(Escaped(Empty(settings.keys[slot]) ? QStringLiteral("Ключ %1: пусто").arg(slot + 1)
                                                            : KeySlotText(slot, settings.keys[slot])));
    html += QStringLiteral("</table><h2>Тексты SMS</h2>");
    // With no SMS texts, the stored reason is printed, escaped, in place of the table.
    if (smsTexts) {
        html += QStringLiteral("<table>");
        for (int slot = 0; slot < kSmsTextCount; ++slot)
            html += Row(SmsOccasion(slot), SmsWords((*smsTexts)[slot]));
        html += QStringLiteral("</table>");
    } else {
        html += QStringLiteral("<p>Не прочитаны: %1</p>").arg(Escaped(smsFailure));
    }
    // The installer's name is escaped when present; when it is empty, the underline is printed so
    // the name can be written by hand. The bank's acceptance fields are always printed blank.
    html += QStringLiteral("<h2>Подписи</h2><table>"
                           "<tr><td>Монтажник</td><td>%1</td></tr>"
                           "<tr><td>Подпись монтажника</td><td>______________________</td></tr>"
                           "</table>"
                           "<p style=\"margin-top: 12px;\">Контроллер принят банком:</p><table>"
                           "<tr><td>Фамилия, имя, отчество</td><td>________________________________________</td></tr>"
                           "<tr><td>Подпись</td><td>______________________</td></tr>"
                           "<tr><td>Дата</td><td>«____» ______________ 20____ г.</td></tr>"
                           "</table></body></html>")
                .arg(installer.isEmpty() ? QStringLiteral("________________________________________")
                                         : Escaped(installer));
    return html;
}

QString CCommissioningRecord::PageHeader() const
{
    return QStringLiteral("Акт ввода в эксплуатацию, контроллер %1").arg(SerialWords(settings));
}

QString CCommissioningRecord::PageFooter(int page, int pages)
{
    return QStringLiteral("страница %1 из %2").arg(page).arg(pages);
}

bool CCommissioningRecord::Print(const QString& path, QString* error) const
{
    // The writer and the painter write into this byte array, and the inner block destroys both
    // before the file is touched, so a failed print never opens the target.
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
        // The layout uses the writer's 300 dpi as its paint device, so point sizes map to the
        // page's pixels rather than the screen's.
        document.documentLayout()->setPaintDevice(&writer);
        QFont font = document.defaultFont();
        font.setPointSize(kFontPoints);
        document.setDefaultFont(font);
        document.setHtml(Html());

        // The body runs between the header and the footer of each page.
        const QRectF page(QPointF(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size());
        QPainter painter(&writer);
        painter.setFont(font);
        // The header and the footer each take two lines of this font, and the body gets the rest
        // of the page's height.
        const qreal line = painter.fontMetrics().lineSpacing();
        const qreal header = kHeaderLines * line;
        const qreal footer = kFooterLines * line;
        const QSizeF body(page.width(), page.height() - header - footer);
        // pageCount is read only after the body size is set, so the space taken by the header and
        // the footer is reflected in the number of pages.
        document.setPageSize(body);
        const int pages = document.pageCount();
        for (int n = 0; n < pages; ++n) {
            // The writer already stands on the first page, so newPage is called only between
            // pages.
            if (n > 0)
                writer.newPage();
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, 0, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, PageHeader());
            // The rule lies at one and a half lines, between the header's text line and the body,
            // which starts at two lines.
            painter.drawLine(QPointF(0, 1.5 * line), QPointF(page.width(), 1.5 * line));
            painter.drawText(QRectF(0, page.height() - line, page.width(), line), Qt::AlignRight | Qt::AlignVCenter,
                             PageFooter(n + 1, pages));
            painter.save();
            // Shifts page n's slice of the one long document to just below the header. For
            // example, with a body 3000 pixels high, n = 1 draws document y 3000 to 6000 from y =
            // header onward.
            painter.translate(0, header - n * body.height());
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = QRectF(0, n * body.height(), body.width(), body.height());
            // Without the clip, the lines of the neighbouring slices would spill over the header
            // and the footer.
            painter.setClipRect(context.clip);
            document.documentLayout()->draw(&painter, context);
            painter.restore();
        }
        // end finishes the PDF; if it fails, emptying the bytes makes the check below report a
        // failure.
        if (!painter.end())
            bytes.clear();
    }
    // QSaveFile replaces path only on commit, so any failure keeps the old file; error is written
    // through and must not be null.
    QSaveFile file(path);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("Не удалось записать файл «%1».").arg(path);
        return false;
    }
    return true;
}
