/*
 * Shows one point of the CPointBase register for editing and keeps its last report on screen,
 * refreshing it every kRefreshMs. The constructor builds the controls, connects the sender's
 * smsFinished, fills the fields and starts the refresh timer, which only re-renders the report.
 * The link verdict is computed once, in FillFields, and kept in linkText_ so that SMS refusal
 * reasons can be shown above it. FitLinkStatus then grows the box and the window to fit that text.
 * The SMS path runs from OnSendSms through SmsObstacle to the sender, and back through
 * SmsFinished; smsPending_ gates the whole round trip. Phone text moves between the register's
 * ten-character form and the masked field through StoredDigits, PhoneFieldText and PhoneValueOf.
 */
#include "server/ui/signal_info_dlg.h"

#include "common/clock.h"
#include "common/format_time.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/model/report_frame.h"
#include "server/storage/register_file.h"
#include "common/dialog_units.h"
#include "server/ui/report_list.h"
#include "server/ui/russian_date.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include <array>
#include <cmath>

namespace {

// Pixels kept under the last line of the link verdict.
constexpr int kLinkStatusSlack = 4;

} // namespace

// ReportLines uses black for readings, red for a set sensor flag, green for a clear one and olive
// for the key line.
const QColor CSignalInfoDlg::kBlack(0, 0, 0);
const QColor CSignalInfoDlg::kRed(255, 0, 0);
const QColor CSignalInfoDlg::kGreen(0, 128, 0);
const QColor CSignalInfoDlg::kOlive(128, 128, 0);

// The texts of the link verdict are the controller operators' familiar ones.
const QString CSignalInfoDlg::kNoLinkTwoDaysText = QStringLiteral(
    " С устройством по GPRS каналу\r\nнет связи последние 2 суток,\r\nв случае возникновения тревоги\r\n"
    "с устройства будет передано SMS.\r\nВозможно неполадки возникли из-за\r\nсмены IP адреса или порта на "
    "сервере,\r\nпопробуйте отправить на устройство\r\nновый IP адрес через SMS");
const QString CSignalInfoDlg::kNoLinkForAWhileText = QStringLiteral(
    " С устройством по GPRS каналу\r\nнекоторое время нет связи,\r\nв случае возникновения тревоги\r\n"
    "с устройства будет передано SMS.\r\nВозможно неполадки возникли из-за\r\nсмены IP адреса или порта на "
    "сервере,\r\nпопробуйте отправить на устройство\r\nновый IP адрес через SMS");
const QString CSignalInfoDlg::kLinkWorksText = QStringLiteral(" GPRS канал открыт и работает\r\nнормально");
const QString CSignalInfoDlg::kIdleRuleText = QStringLiteral(
    " Соединение, по которому за 60 с\r\nне пришёл отчёт, сервер закрывает;\r\nсоединение точки, передавшей\r\n"
    "отчёт, так не закрывается.");
const QString CSignalInfoDlg::kSmsSentText = QStringLiteral(" SMS было отправлено");
const QString CSignalInfoDlg::kNotRegisteredText = QStringLiteral(
    " Этой точки нет в базе точек:\r\nона была удалена.\r\nНажмите \"Сохранить\", чтобы\r\n"
    "добавить её как новую точку.");
// In a Qt mask, '9' requires a digit and the character after ';' is the blank, so displayText
// shows '_' at every untyped position; PhoneValueOf relies on that.
const QString CSignalInfoDlg::kPhoneInputMask = QStringLiteral("+7(999)999-99-99;_");
const QString CSignalInfoDlg::kDeleteQuestion = QStringLiteral("Вы уверены, что хотите удалить эту точку?");
const QString CSignalInfoDlg::kNoReportText = QStringLiteral(" С запуска сервера от точки не было ни одной передачи.\r\n");
const QString CSignalInfoDlg::kNoModemText =
    QStringLiteral(" SMS не отправлено: GSM модем не найден или не работает.");
const QString CSignalInfoDlg::kPhoneNotSavedText = QStringLiteral(
    " SMS не отправлено: номер телефона изменён, но не сохранён. Нажмите \"Сохранить\" и откройте точку снова.");
const QString CSignalInfoDlg::kBadPhoneText = QStringLiteral(
    " SMS не отправлено: номер телефона точки не годится для SMS. Введите номер и нажмите \"Сохранить\".");
const QString CSignalInfoDlg::kModemRefusedText =
    QStringLiteral(" SMS не отправлено: модем не принял сообщение для этого номера.");
const QString CSignalInfoDlg::kPortErrorText =
    QStringLiteral(" SMS не отправлено: ошибка порта GSM модема.");

namespace {

// The phone field: "+7", then ten digits in groups.
const QString kPhoneTemplate = QStringLiteral("+7(___)___-__-__");
// Must equal the blank character of kPhoneInputMask, so that positions in the template and in the
// field's display text line up.
constexpr QChar kBlank = u'_';
constexpr qsizetype kPhoneDigits = 10;
constexpr int kSecondsPerMinute = 60;
// How much of an unusable address text the link status quotes.
constexpr qsizetype kQuotedAddress = 40;

// mask is tested against CReportFrame::Flags(); set and clear are null-terminated UTF-16 texts
// read with QString::fromUtf16.
struct FlagLine
{
    std::uint16_t mask;
    const char16_t* set;
    const char16_t* clear;
};

// One line per sensor, in this order: red when its bit is set, green when not.
constexpr std::array<FlagLine, 10> kFlagLines = {{
    {RF_TILT_X, u" Сработал датчик наклона оси X\r\n", u" Датчик наклона оси X в норме\r\n"},
    {RF_TILT_Y, u" Сработал датчик наклона оси Y\r\n", u" Датчик наклона оси Y в норме\r\n"},
    {RF_TILT_Z, u" Сработал датчик наклона оси Z\r\n", u" Датчик наклона оси Z в норме\r\n"},
    {RF_TEMPERATURE_1, u" Сработал датчик температуры 1\r\n", u" Датчик температуры 1 в норме\r\n"},
    {RF_TEMPERATURE_2, u" Сработал датчик температуры 2\r\n", u" Датчик температуры 2 в норме\r\n"},
    {RF_CABINET_OPEN, u" Дверь банкомата открыта\r\n", u" Дверь банкомата закрыта\r\n"},
    {RF_SAFE_OPEN, u" Сейф открыт\r\n", u" Сейф закрыт\r\n"},
    {RF_SHOCK, u" Сработал внутренний датчик\r\n", u" Внутренний датчик в норме\r\n"},
    {RF_LIGHT, u" Сработал датчик освещенности\r\n", u" Датчик освещенности в норме\r\n"},
    {RF_POWER_LOST, u" Пропало напряжение питания\r\n", u" Напряжение питания в норме\r\n"},
}};

// Two uppercase hex digits, zero-padded: 10 gives "0A" and 255 gives "FF".
QString Hex2(unsigned value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper(); }

QString TemperatureLine(int sensor, std::uint16_t raw)
{
    // An empty result marks a sensor that is not connected; otherwise degrees are shown with one
    // decimal.
    const auto degrees = CReportFrame::Temperature(raw);
    if (!degrees)
        return QStringLiteral(" Датчик температуры %1 не подключен\r\n").arg(sensor);
    return QStringLiteral(" Температура на датчике %1: %2 °C\r\n").arg(sensor).arg(*degrees, 0, 'f', 1);
}

// Returns the text appended under the link verdict when the address SMS cannot be built. Ready
// gives an empty string, so appending it would change nothing.
QString SmsRefusal(AddressSmsCheck::Verdict verdict, const QString& address, std::uint32_t port)
{
    switch (verdict) {
    case AddressSmsCheck::NoAddress:
        return QStringLiteral("\r\n\r\n Внешний IP адрес сервера ещё не\r\nполучен: SMS с адресом отправить\r\nнельзя.");
    case AddressSmsCheck::BadAddress: {
        // simplified() collapses whitespace and newlines first; a 50-character result is then cut
        // to its first 40 characters plus "...".
        QString quoted = address.simplified();
        if (quoted.size() > kQuotedAddress)
            quoted = quoted.left(kQuotedAddress) + QStringLiteral("...");
        return QStringLiteral("\r\n\r\n Внешний IP адрес сервера \"%1\"\r\nне является адресом IPv4: SMS с\r\n"
                              "адресом отправить нельзя.")
            .arg(quoted);
    }
    case AddressSmsCheck::BadPort:
        return QStringLiteral("\r\n\r\n Порт сервера %1 вне пределов\r\n1..65535: SMS с адресом отправить\r\nнельзя.")
            .arg(port);
    case AddressSmsCheck::Ready: break;
    }
    return {};
}

// Positions of the phone template that take a digit.
std::vector<qsizetype> PhoneInputPositions()
{
    // For "+7(___)___-__-__" this gives the ten positions 3, 4, 5, 7, 8, 9, 11, 12, 14 and 15. The
    // list is rebuilt on every call.
    std::vector<qsizetype> positions;
    for (qsizetype i = 0; i < kPhoneTemplate.size(); ++i)
        if (kPhoneTemplate[i] == kBlank)
            positions.push_back(i);
    return positions;
}

} // namespace

// addressSms_ is computed once, here, from the address and port passed in, so the SMS payload and
// its verdict stay fixed while the dialog is open.
CSignalInfoDlg::CSignalInfoDlg(std::uint32_t serial, CPointBase& base, const QString& serverAddress,
                               std::uint32_t serverPort, CSmsSender* sender, QWidget* parent)
    : QDialog(parent),
      serial(serial),
      base_(base),
      serverAddress_(serverAddress),
      serverPort_(serverPort),
      sender_(sender),
      addressSms_(CheckAddressSms(serverAddress, serverPort))
{
    // Controls must exist before FillFields writes to them. FitLinkStatus, reached through
    // FillFields, records the window size that CreateControls has just set.
    CreateControls();
    // With a null sender nothing is connected. sender_ is a QPointer, so it also reads as null if
    // the sender is destroyed later, which SmsObstacle checks.
    if (sender_)
        connect(sender_, &CSmsSender::smsFinished, this, &CSignalInfoDlg::SmsFinished);
    FillFields();
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setObjectName(QStringLiteral("refreshTimer"));
    refreshTimer_->setInterval(kRefreshMs);
    // The timer re-renders only the report. The link verdict and the edit fields are not
    // refreshed, so the user's typing is never overwritten.
    connect(refreshTimer_, &QTimer::timeout, this, &CSignalInfoDlg::RenderReport);
    refreshTimer_->start();
}

namespace {

// " %.4X - %.4X" in every hexadecimal digit.
QStringList WidestSerialTexts()
{
    // Sixteen candidate texts, one per hex digit repeated four times on each side of " - ", passed
    // to FitFontToField.
    QStringList texts;
    for (const QChar c : QStringLiteral("0123456789ABCDEF")) {
        const QString four(4, c);
        texts << u' ' + four + QStringLiteral(" - ") + four;
    }
    return texts;
}

// "+7(ddd)ddd-dd-dd" in every digit, and the blank template.
QStringList WidestPhoneTexts()
{
    // Eleven candidates: the blank template and the template filled with each digit 0 to 9.
    QStringList texts{kPhoneTemplate};
    for (char16_t c = u'0'; c <= u'9'; ++c) {
        QString text = kPhoneTemplate;
        text.replace(kBlank, QChar(c));
        texts << text;
    }
    return texts;
}

} // namespace

void CSignalInfoDlg::CreateControls()
{
    setObjectName(QStringLiteral("signalInfoDlg"));
    setWindowTitle(QStringLiteral("Информация о точке"));
    // This fixed size is the template size that FitLinkStatus captures on its first call and grows
    // from.
    setFixedSize(DialogRect(this, 0, 0, 407, 253).size());

    QFont serialFont(QStringLiteral("Arial"));
    serialFont.setPixelSize(20);
    serialFont.setBold(true);
    QFont phoneFont(QStringLiteral("Arial"));
    phoneFont.setPixelSize(28);
    phoneFont.setBold(true);

    serialEdit_ = new QLineEdit(this);
    serialEdit_->setObjectName(QStringLiteral("serialEdit"));
    serialEdit_->setReadOnly(true);
    serialEdit_->setFont(serialFont);
    PlaceControl(serialEdit_, 1008, 7, 7, 95, 14);
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    PlaceControl(nameEdit_, 1009, 7, 26, 95, 14);
    descriptionEdit_ = new QPlainTextEdit(this);
    descriptionEdit_->setObjectName(QStringLiteral("descriptionEdit"));
    // With this set, Tab moves focus to the next control instead of inserting a tab character into
    // the description.
    descriptionEdit_->setTabChangesFocus(true);
    PlaceControl(descriptionEdit_, 1010, 109, 7, 131, 34);
    phoneEdit_ = new QLineEdit(this);
    phoneEdit_->setObjectName(QStringLiteral("phoneEdit"));
    phoneEdit_->setInputMask(kPhoneInputMask);
    phoneEdit_->setFont(phoneFont);
    PlaceControl(phoneEdit_, 1067, 249, 7, 151, 25);
    // The big fonts are Arial's sizes; where the desktop's fonts run wider,
    // they shrink until every serial number and phone number fits whole.
    FitFontToField(serialEdit_, WidestSerialTexts());
    FitFontToField(phoneEdit_, WidestPhoneTexts());

    reportView_ = new QTextEdit(this);
    reportView_->setObjectName(QStringLiteral("reportView"));
    reportView_->setReadOnly(true);
    // The view is cleared and rebuilt on every refresh, so no undo history of those rebuilds is
    // kept.
    reportView_->setUndoRedoEnabled(false);
    PlaceControl(reportView_, 1011, 7, 45, 233, 166);
    linkStatus_ = new QPlainTextEdit(this);
    linkStatus_->setObjectName(QStringLiteral("linkStatus"));
    linkStatus_->setReadOnly(true);
    PlaceControl(linkStatus_, 1012, 249, 45, 151, 130);

    sendSmsButton_ = MakePictureButton(this, QStringLiteral("Отправить SMS"), QStringLiteral("sendSmsButton"), 4,
                                       QStringLiteral(":/server/buttons/send_sms.svg"),
                                       QStringLiteral(":/server/buttons/send_sms_hot.svg"), QRect(279, 183, 90, 25));
    deleteButton_ = MakePictureButton(this, QStringLiteral("Удалить"), QStringLiteral("deleteButton"), 3,
                                      QStringLiteral(":/server/buttons/delete.svg"),
                                      QStringLiteral(":/server/buttons/delete_hot.svg"), QRect(7, 221, 71, 25));
    saveButton_ = MakePictureButton(this, QStringLiteral("Сохранить"), QStringLiteral("saveButton"), 1,
                                    QStringLiteral(":/server/buttons/ok.svg"),
                                    QStringLiteral(":/server/buttons/ok_hot.svg"), QRect(251, 221, 71, 25));
    // As the default button, Save is what Enter in a line edit triggers.
    saveButton_->setDefault(true);
    cancelButton_ = MakePictureButton(this, QStringLiteral("Отмена"), QStringLiteral("cancelButton"), 2,
                                      QStringLiteral(":/server/buttons/cancel.svg"),
                                      QStringLiteral(":/server/buttons/cancel_hot.svg"), QRect(329, 221, 71, 25));
    connect(sendSmsButton_, &QPushButton::clicked, this, &CSignalInfoDlg::OnSendSms);
    connect(deleteButton_, &QPushButton::clicked, this, &CSignalInfoDlg::OnDelete);
    connect(saveButton_, &QPushButton::clicked, this, &CSignalInfoDlg::OnSave);
    // Cancel leaves serial untouched, which is how the caller tells "nothing changed" apart from a
    // deletion.
    connect(cancelButton_, &QPushButton::clicked, this, &CSignalInfoDlg::reject);
}

void CSignalInfoDlg::FindIndex()
{
    // After this, index_ is either a valid register index or exactly base_.count(); it is never
    // negative.
    index_ = base_.FindPoint(serial);
    if (index_ < 0)
        index_ = base_.count();
}

void CSignalInfoDlg::FillFields()
{
    serialEdit_->setText(QLatin1Char(' ') + CPointBase::SerialName(serial));
    FindIndex();
    // Name and description are filled only for a registered point; an unregistered one leaves both
    // empty.
    if (index_ < base_.count()) {
        nameEdit_->setText(base_.DisplayName(index_));
        descriptionEdit_->setPlainText(base_.Description(index_));
    }
    // ShowLinkStatus depends on the index_ that FindIndex just set.
    ShowLinkStatus();
    RenderReport();
    phoneEdit_->setText(PhoneFieldText(base_.Phone(index_)));
}

// Builds nine black reading lines, then the ten flag lines in kFlagLines order, then an olive key
// line if a key was used, giving 19 or 20 lines. It is static and reads only the report it is
// given.
std::vector<CSignalInfoDlg::ReportLine> CSignalInfoDlg::ReportLines(const T_PKTINFO& info)
{
    const CReportFrame frame(info.report);
    std::vector<ReportLine> lines;
    auto black = [&](const QString& text) { lines.push_back({text, kBlack}); };
    // E.g. major 1 and minor 10 show as "Версия ПО 01.0A".
    black(QStringLiteral(" Версия ПО %1.%2\r\n").arg(Hex2(frame.VersionMajor()), Hex2(frame.VersionMinor())));
    black(QStringLiteral(" Передача №%1 от %2 %3\r\n")
              .arg(frame.Sequence())
              .arg(RussianDate(info.received), FormatTimeOrEmpty(info.received, "%H:%M")));
    // The X of this one line is the Cyrillic letter Ха.
    black(QStringLiteral(" Наклон по оси \u0425: %1\r\n").arg(frame.TiltX()));
    black(QStringLiteral(" Наклон по оси Y: %1\r\n").arg(frame.TiltY()));
    black(QStringLiteral(" Наклон по оси Z: %1\r\n").arg(frame.TiltZ()));
    black(TemperatureLine(1, frame.Temperature1Raw()));
    black(TemperatureLine(2, frame.Temperature2Raw()));
    black(QStringLiteral(" Уровень датчика освещенности: %1 %\r\n")
              .arg(CReportFrame::LightPercent(frame.LightRaw()), 0, 'f', 1));
    black(QStringLiteral(" Баланс: ") + frame.Balance() + QStringLiteral("\r\n"));
    const std::uint16_t flags = frame.Flags();
    for (const FlagLine& line : kFlagLines) {
        const bool set = (flags & line.mask) != 0;
        lines.push_back({QString::fromUtf16(set ? line.set : line.clear), set ? kRed : kGreen});
    }
    // The key line is last, so it has no trailing line break.
    if (frame.KeyPresent())
        lines.push_back({QStringLiteral(" Воспользовались ключом ") + frame.KeyText(), kOlive});
    return lines;
}

void CSignalInfoDlg::AppendText(const QString& text, const QColor& colour)
{
    // A fresh cursor is moved to the end, and each piece is inserted with its own foreground
    // format, so colours do not carry over from one line to the next.
    QTextCursor cursor(reportView_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    cursor.insertText(text, format);
}

void CSignalInfoDlg::RenderReport()
{
    // Reports keep arriving while the dialog is open; the point may even have
    // registered itself meanwhile.
    FindIndex();
    // Clearing first means each refresh shows exactly one report; an out-of-range index below
    // leaves the view empty.
    reportView_->clear();
    const auto& reports = base_.lastReports();
    // lastReports is indexed by register index. For an unregistered point index_ equals the count,
    // and the view stays empty unless the reports reach that far.
    if (index_ < 0 || static_cast<std::size_t>(index_) >= reports.size())
        return;
    // A point known from the register that has not reported since the
    // start has no report to show, only zeros.
    if (reports[static_cast<std::size_t>(index_)].received == 0) {
        AppendText(kNoReportText, kBlack);
        return;
    }
    for (const ReportLine& line : ReportLines(reports[static_cast<std::size_t>(index_)]))
        AppendText(line.text, line.colour);
}

// now is supplied by the caller (ShowLinkStatus passes the base's clock). Example: heard at t and
// now t+359 s gives 5 minutes, below kWorkingLinkMinutes, so the link works; at t+360 s it is 6,
// so not. now t−30 s gives 0, so it works.
CSignalInfoDlg::LinkStatus CSignalInfoDlg::LinkVerdict(const CPointBase& base, std::uint32_t serial, int index,
                                                       std::int64_t now)
{
    // The point's newest word on its GPRS link: a report that came over GPRS,
    // or the server's note that GPRS fell silent. Its SMS reports say nothing
    // about the link, however new. The dialog asks this once when it opens,
    // so a walk back through the day's events is affordable.
    const T_EVENT* deciding = LatestGprsEvent(base.todayEvents(), serial);
    // Yesterday's events are searched only when today has no GPRS event for this serial.
    if (deciding == nullptr)
        deciding = LatestGprsEvent(base.yesterdayEvents(), serial);
    // No GPRS event in either day: the two-day text, with the SMS wanted.
    if (deciding == nullptr)
        return {kNoLinkTwoDaysText, true};
    if (deciding->code == EV_GPRS_LOST)
        return {kNoLinkForAWhileText, true};
    // Repeats of an event are not recorded, so the point's last report is
    // the newest GPRS one when it came over GPRS; otherwise the GPRS event
    // is the newest sign of the link.
    std::int64_t heard = deciding->time;
    const auto& reports = base.lastReports();
    // index may equal the register count for an unregistered point, hence the bounds check before
    // reading the report.
    if (index >= 0 && static_cast<std::size_t>(index) < reports.size()
        && reports[static_cast<std::size_t>(index)].source == SRC_GPRS)
        heard = reports[static_cast<std::size_t>(index)].received;
    // Whole minutes, truncated toward zero: a report from the future counts
    // as a fresh one.
    const std::int64_t minutes = (now - heard) / kSecondsPerMinute;
    if (minutes < kWorkingLinkMinutes)
        return {kLinkWorksText, false};
    return {kNoLinkForAWhileText, true};
}

const T_EVENT* CSignalInfoDlg::LatestGprsEvent(const std::vector<T_EVENT>& events, std::uint32_t serial)
{
    // Walks from the newest event back. An event counts if it belongs to this serial and either
    // came over GPRS or is EV_GPRS_LOST. The pointer returned is valid only while that vector is
    // unchanged.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->serial == serial && (it->source == SRC_GPRS || it->code == EV_GPRS_LOST))
            return &*it;
    return nullptr;
}

void CSignalInfoDlg::SetLinkStatusText(const QString& text)
{
    // Keeping the verdict in linkText_ lets ShowSmsRefusal put a reason above it. Each refusal is
    // built from linkText_, so reasons replace each other instead of piling up.
    linkText_ = text;
    linkStatus_->setPlainText(text);
    FitLinkStatus();
}

void CSignalInfoDlg::ShowSmsRefusal(const QString& why)
{
    // First, where it is seen without scrolling.
    linkStatus_->setPlainText(why + QStringLiteral("\r\n\r\n") + linkText_);
    FitLinkStatus();
}

void CSignalInfoDlg::FitLinkStatus()
{
    // The verdict is read whole, without scrolling: where the desktop's font
    // needs more lines than the template has room for, the box grows, and
    // the window with it, the buttons below moving down.
    if (templateSize_.isEmpty()) {
        templateSize_ = size();
        templateLinkHeight_ = linkStatus_->height();
        // The SMS button and the three bottom buttons all sit below the link box, so all four are
        // moved.
        for (QWidget* below : {static_cast<QWidget*>(sendSmsButton_), static_cast<QWidget*>(deleteButton_),
                               static_cast<QWidget*>(saveButton_), static_cast<QWidget*>(cancelButton_)})
            belowLink_.push_back({below, below->pos()});
    }
    const int margin = static_cast<int>(std::ceil(linkStatus_->document()->documentMargin()));
    const int frame = linkStatus_->frameWidth();
    // Width available for text: the box minus both frames, both document margins and the room a
    // vertical scroll bar would take.
    const int textWidth = linkStatus_->width() - 2 * frame - 2 * margin - linkStatus_->verticalScrollBar()->sizeHint().width();
    // Word-wrapped height in an unbounded-tall rectangle; \r\n is turned into \n so that each line
    // break is measured once.
    const int textHeight = linkStatus_->fontMetrics()
                               .boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap,
                                             linkStatus_->toPlainText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
                               .height();
    // The box never shrinks below its template height. E.g. 150 px of text, a margin of 4 and a
    // frame of 1 give 150+8+2+4 = 164; against a 130 px box, extra is 34, so the box, the four
    // buttons and the window all move or grow by 34 px.
    const int extra = std::max(0, textHeight + 2 * margin + 2 * frame + kLinkStatusSlack - templateLinkHeight_);
    linkStatus_->resize(linkStatus_->width(), templateLinkHeight_ + extra);
    for (const auto& [control, place] : belowLink_)
        control->move(place + QPoint(0, extra));
    setFixedSize(templateSize_ + QSize(0, extra));
}

void CSignalInfoDlg::ShowLinkStatus()
{
    // An unregistered point gets the not-registered text and a disabled SMS button; the verdict is
    // not computed.
    if (index_ >= base_.count()) {
        SetLinkStatusText(kNotRegisteredText);
        sendSmsButton_->setEnabled(false);
        return;
    }
    const LinkStatus verdict = LinkVerdict(base_, serial, index_, base_.Clock().Now());
    QString text = verdict.text;
    bool sms = verdict.smsWanted;
    // A wrong address would cut the controller off for good.
    if (sms && addressSms_.verdict != AddressSmsCheck::Ready) {
        text += SmsRefusal(addressSms_.verdict, serverAddress_, serverPort_);
        sms = false;
    }
    // A controller that connects and stays silent is cut off by the server.
    if (verdict.smsWanted)
        text += QStringLiteral("\r\n\r\n") + kIdleRuleText;
    SetLinkStatusText(text);
    sendSmsButton_->setEnabled(sms);
}

QString CSignalInfoDlg::PhoneFieldText(const QString& stored)
{
    // The register keeps the ten digits; a point the server added carries
    // the whole template form, whose digits are shown.
    const QString digits = StoredDigits(stored);
    // Anything that is not exactly ten characters shows as an empty field. Only the length is
    // checked, not whether the characters are digits.
    if (digits.size() != kPhoneDigits)
        return QString();
    // Example: "9161234567" becomes "+7(9161234567", then "+7(916)1234567", "+7(916)123-4567" and
    // finally "+7(916)123-45-67".
    QString shown = kPhoneTemplate.left(3) + digits;
    shown.insert(6, QLatin1Char(')'));
    shown.insert(10, QLatin1Char('-'));
    shown.insert(13, QLatin1Char('-'));
    return shown;
}

QString CSignalInfoDlg::StoredDigits(const QString& stored)
{
    // A 16-character text beginning "+7(" is read as the template form, and its ten input
    // positions are taken. Any other text is returned as it is.
    if (stored.size() == kPhoneTemplate.size() && stored.startsWith(kPhoneTemplate.left(3))) {
        QString digits;
        for (qsizetype position : PhoneInputPositions())
            digits += stored[position];
        return digits;
    }
    return stored;
}

QString CSignalInfoDlg::PhoneValue() const { return PhoneValueOf(phoneEdit_->displayText()); }

// Always returns exactly ten characters: each blank, or position past the end of the text, becomes
// a space. E.g. "+7(916)___-__-__" gives "916" followed by seven spaces.
QString CSignalInfoDlg::PhoneValueOf(const QString& shown)
{
    QString value;
    for (qsizetype position : PhoneInputPositions()) {
        const QChar c = position < shown.size() ? shown[position] : kBlank;
        value += c == kBlank ? QChar(u' ') : c;
    }
    return value;
}

void CSignalInfoDlg::OnSave()
{
    // The register may have changed while the dialog was open, so the index is looked up again
    // before writing.
    FindIndex();
    if (index_ >= base_.count()) {
        base_.AddPoint(serial);
        // The new point is taken to be the register's last entry.
        index_ = base_.count() - 1;
    }
    base_.SetPhone(index_, PhoneValue());
    base_.SetName(index_, nameEdit_->text());
    base_.SetDescription(index_, descriptionEdit_->toPlainText());
    // If the file cannot be written, the edits stay in memory and the dialog is still accepted.
    if (!SaveRegister(base_))
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Не удалось записать файл базы точек %1.\n"
                                            "Изменения действуют до остановки сервера.")
                                 .arg(RegisterPath(base_)));
    accept();
}

void CSignalInfoDlg::OnDelete()
{
    // No is the default, so pressing Enter does not delete the point.
    QMessageBox box(QMessageBox::Critical, windowTitle(), kDeleteQuestion, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("deleteQuestion"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    base_.RemovePoint(serial);
    // The save result is not checked here; serial 0 is what tells the caller the point was
    // deleted.
    SaveRegister(base_);
    serial = 0;
    reject();
}

QString CSignalInfoDlg::SmsObstacle() const
{
    // Checks run in order: modem, then unsaved phone edits, then the number's form. It reads
    // index_ as a register index, so it must only run for a registered point.
    if (!sender_ || !sender_->IsAvailable())
        return kNoModemText;
    const QString stored = StoredDigits(base_.Phone(index_));
    // The field is compared against the stored digits, so an edited but unsaved phone blocks the
    // SMS.
    if (PhoneValue() != stored)
        return kPhoneNotSavedText;
    // Ten digits of a national number; one beginning with 0 reaches nobody.
    static const QRegularExpression national(QStringLiteral("^[1-9][0-9]{9}$"));
    if (!national.match(stored).hasMatch())
        return kBadPhoneText;
    return QString();
}

void CSignalInfoDlg::OnSendSms()
{
    // These guards repeat the button's enabled state, since the slot is public and can be called
    // directly.
    if (smsPending_ || addressSms_.verdict != AddressSmsCheck::Ready || index_ >= base_.count())
        return;
    const QString obstacle = SmsObstacle();
    if (!obstacle.isEmpty()) {
        ShowSmsRefusal(obstacle);
        return;
    }
    sendSmsButton_->setEnabled(false);
    smsPending_ = true;
    // SmsObstacle has already ensured that sender_ is not null.
    sender_->SendSms(StoredDigits(base_.Phone(index_)), addressSms_.payload);
}

void CSignalInfoDlg::SmsFinished(CSmsSender::Result result)
{
    // Results that arrive while this dialog has no request pending are ignored.
    if (!smsPending_)
        return;
    smsPending_ = false;
    switch (result) {
    // On success the sent notice replaces the verdict and the button stays disabled; after a port
    // error it also stays disabled, while a refusal enables it again.
    case CSmsSender::Sent: SetLinkStatusText(kSmsSentText); break;
    case CSmsSender::Refused:
        sendSmsButton_->setEnabled(true);
        ShowSmsRefusal(kModemRefusedText);
        break;
    case CSmsSender::PortError: ShowSmsRefusal(kPortErrorText); break;
    }
}
