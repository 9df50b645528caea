/*
 * Tests the point information dialog and how the main window's point list opens it. ReportLines
 * turns a point's last report into coloured text lines, LinkVerdict judges its GPRS link from the
 * two day journals and the last report, and the dialog shows both, refreshes the report on a timer
 * and offers an SMS with the server's address when the link is down. A recording SMS sender keeps
 * what would go out, and the tests emit its smsFinished themselves to pick the outcome. Saving and
 * deleting change the point base and its register file, which the tests reread; the window fixture
 * drives the real window with a local HTTP answer and modal answerers.
 */
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/core/external_ip_check.h"
#include "server/core/sms_sender.h"
#include "server/link/gprs_link.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/model/report_frame.h"
#include "server/storage/register_file.h"
#include "server/ui/signal_info_dlg.h"
#include "server/ui/varkon_dlg.h"
#include "tests/server/local_http_server.h"
#include "tests/server/modal_answers.h"
#include "tests/server/qstring_printer.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>

namespace {

using Line = CSignalInfoDlg::ReportLine;

// Records the messages it is asked to send; the test decides the outcome.
class CRecordingSmsSender final : public CSmsSender
{
public:
    // The test sets available to decide whether a modem counts as present.
    bool IsAvailable() const override { return available; }
    bool available = true;
    // Only records the message; no outcome comes from here, so the tests emit smsFinished
    // themselves.
    void SendSms(const QString& phone, const std::array<std::uint8_t, 6>& payload) override
    {
        sent.push_back({phone, payload});
    }
    std::vector<std::pair<QString, AddressPayload>> sent;
};

// Newlines as the text views keep them.
QString Shown(QString text) { return text.remove(QLatin1Char('\r')); }

// The verdict on a link that has not worked for a while, as the dialog shows
// it: with the rule by which the server closes silent connections.
QString LinkDownText()
{
    // A blank line parts the verdict from the rule on silent connections, as in the dialog's own
    // texts.
    return CSignalInfoDlg::kNoLinkForAWhileText + QStringLiteral("\r\n\r\n") + CSignalInfoDlg::kIdleRuleText;
}

T_PKTINFO Report(std::int64_t received, std::uint16_t flags = 0)
{
    // Serial, sequence, version, six words, flags and balance each feed a line of ReportLines; the
    // words sit at byte offsets 8 to 18, low byte first, as the byte edits in
    // EverySensorBitTemperaturesAndTheKey show, and the CRC is sealed after all of them.
    CReportFrame frame;
    frame.SetSerial(123456);
    frame.SetSequence(77);
    frame.SetVersion(0x02, 0x1A);
    frame.SetWord(8, 100);
    frame.SetWord(10, 200);
    frame.SetWord(12, 65535);
    frame.SetWord(14, 600);  // 20.0 °C
    frame.SetWord(16, 0);    // no sensor
    frame.SetWord(18, 2048); // 50.0 %
    frame.SetFlags(flags);
    frame.SetBalance(QStringLiteral("12.50"));
    frame.SealCrc();
    T_PKTINFO info;
    info.source = SRC_GPRS;
    info.report = frame.Bytes();
    // The arrival time in seconds against which the verdict measures the report's age.
    info.received = received;
    return info;
}

// 123456 is 0x0001E240: its upper and lower 16 bits give "0001" and "E240".
constexpr std::uint32_t kSerial = 123456; // shown as 0001 - E240

class SignalInfoDlgTest : public ::testing::Test
{
protected:
    SignalInfoDlgTest()
    {
        // The point is entry 0, the index every later SetPhone and SetLastReport uses.
        base.AddPoint(kSerial);
        base.SetPhone(0, QStringLiteral("9101234567"));
        // A report and a GPRS event a minute old make the link "works" unless a test changes them.
        base.SetLastReport(0, Report(kNoon - 60));
        // Its link works: the latest event came by GPRS a minute ago.
        base.SetJournals({MakeEvent(kSerial, SRC_GPRS, EV_ARMED, kNoon - 60)}, {});
    }

    // The default address keeps a trailing newline, which the dialog still takes as a valid
    // address, as the first case of TheAddressSmsGoesOnlyWithAWellFormedAddress shows.
    std::unique_ptr<CSignalInfoDlg> Open(std::uint32_t serial = kSerial, const QString& address = QStringLiteral("10.0.1.2\n"),
                                         std::uint32_t port = 49275)
    {
        auto dialog = std::make_unique<CSignalInfoDlg>(serial, base, address, port, &sender);
        dialog->show();
        return dialog;
    }

    // An hour-old report is past the 360 s from which the link counts as down, so the SMS button
    // is offered.
    void LinkDown() { base.SetLastReport(0, Report(kNoon - 3600)); }

    template <typename T> static T* Child(QWidget* dialog, const char* name)
    {
        auto* child = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static QString LinkText(QWidget* dialog) { return Child<QPlainTextEdit>(dialog, "linkStatus")->toPlainText(); }
    static QPushButton* SendButton(QWidget* dialog) { return Child<QPushButton>(dialog, "sendSmsButton"); }

    // folder is declared before base, which is built over it; the clock stays at kNoon, so every
    // age computed from it is exact.
    QString folder = MakeTempFolder();
    CManualClock clock{kNoon};
    CPointBase base{clock, folder};
    CRecordingSmsSender sender;
};

} // namespace

TEST(SignalInfoReport, EveryLineOfAReportWithItsColour)
{
    // Nine value lines in black, then ten sensor lines, green when normal and red when tripped;
    // only RF_TILT_Z is set here.
    const QColor black = CSignalInfoDlg::kBlack, red = CSignalInfoDlg::kRed, green = CSignalInfoDlg::kGreen;
    const std::vector<Line> expected = {
        {QStringLiteral(" Версия ПО 02.1A\r\n"), black},
        {QStringLiteral(" Передача №77 от 10 декабря 2025 12:00\r\n"), black},
        {QStringLiteral(" Наклон по оси Х: 100\r\n"), black}, // Cyrillic Х
        {QStringLiteral(" Наклон по оси Y: 200\r\n"), black},
        {QStringLiteral(" Наклон по оси Z: 65535\r\n"), black},
        {QStringLiteral(" Температура на датчике 1: 20.0 °C\r\n"), black},
        {QStringLiteral(" Датчик температуры 2 не подключен\r\n"), black},
        {QStringLiteral(" Уровень датчика освещенности: 50.0 %\r\n"), black},
        {QStringLiteral(" Баланс: 12.50\r\n"), black},
        {QStringLiteral(" Датчик наклона оси X в норме\r\n"), green},
        {QStringLiteral(" Датчик наклона оси Y в норме\r\n"), green},
        {QStringLiteral(" Сработал датчик наклона оси Z\r\n"), red},
        {QStringLiteral(" Датчик температуры 1 в норме\r\n"), green},
        {QStringLiteral(" Датчик температуры 2 в норме\r\n"), green},
        {QStringLiteral(" Дверь банкомата закрыта\r\n"), green},
        {QStringLiteral(" Сейф закрыт\r\n"), green},
        {QStringLiteral(" Внутренний датчик в норме\r\n"), green},
        {QStringLiteral(" Датчик освещенности в норме\r\n"), green},
        {QStringLiteral(" Напряжение питания в норме\r\n"), green},
    };
    const auto lines = CSignalInfoDlg::ReportLines(Report(kNoon, RF_TILT_Z));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].colour, expected[i].colour) << i;
    }
    // Character 15 of the X-tilt value line is the Cyrillic letter U+0425, not the Latin one.
    EXPECT_EQ(lines[2].text[15].unicode(), 0x0425);
}

TEST(SignalInfoReport, EverySensorBitTemperaturesAndTheKey)
{
    // All bits set: every sensor line red, the latin X in the tilt line.
    const auto all = CSignalInfoDlg::ReportLines(Report(kNoon, 0x03FF));
    const QStringList tripped = {
        QStringLiteral(" Сработал датчик наклона оси X\r\n"), QStringLiteral(" Сработал датчик наклона оси Y\r\n"),
        QStringLiteral(" Сработал датчик наклона оси Z\r\n"), QStringLiteral(" Сработал датчик температуры 1\r\n"),
        QStringLiteral(" Сработал датчик температуры 2\r\n"), QStringLiteral(" Дверь банкомата открыта\r\n"),
        QStringLiteral(" Сейф открыт\r\n"),                   QStringLiteral(" Сработал внутренний датчик\r\n"),
        QStringLiteral(" Сработал датчик освещенности\r\n"),  QStringLiteral(" Пропало напряжение питания\r\n"),
    };
    ASSERT_EQ(all.size(), 19u);
    for (int i = 0; i < tripped.size(); ++i) {
        EXPECT_EQ(all[9 + static_cast<std::size_t>(i)].text, tripped[i]);
        EXPECT_EQ(all[9 + static_cast<std::size_t>(i)].colour, CSignalInfoDlg::kRed);
    }
    // The tripped X-tilt line has the Latin X, at index 29, unlike the value line.
    EXPECT_EQ(all[9].text[29].unicode(), u'X');

    // A key whose only non-zero byte is the last: the olive line, no line end.
    T_PKTINFO info = Report(kNoon);
    // The key starts at byte 22, so byte 29 is its last; set alone, it still adds a twentieth
    // line, olive and with no line end.
    info.report[22 + 7] = 0x01;
    // Word 14 written low byte first.
    info.report[14] = 436 & 0xFF; // -0.5 °C
    info.report[15] = 436 >> 8;
    auto lines = CSignalInfoDlg::ReportLines(info);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.back(), (Line{QStringLiteral(" Воспользовались ключом 000000000001"), CSignalInfoDlg::kOlive}));
    EXPECT_EQ(lines[5].text, QStringLiteral(" Температура на датчике 1: -0.5 °C\r\n"));
    // Bytes 1 and 6 of the key are not shown, yet make it present.
    info = Report(kNoon);
    // Shown as AB 12 34 56 78 CD: bytes 0 and 7 as they are, bytes 2-3 and 4-5 each swapped, bytes
    // 1 and 6 left out.
    const std::uint8_t key[8] = {0xAB, 0xFF, 0x34, 0x12, 0x78, 0x56, 0xEE, 0xCD};
    std::copy(std::begin(key), std::end(key), info.report.begin() + 22);
    lines = CSignalInfoDlg::ReportLines(info);
    EXPECT_EQ(lines.back().text, QStringLiteral(" Воспользовались ключом AB12345678CD"));
}

TEST_F(SignalInfoDlgTest, TheLinkVerdict)
{
    const std::int64_t now = kNoon;
    // As the cases show: a GPRS report under 360 s old, or dated ahead of now, counts as working;
    // a GPRS-lost event overrides it; after an SMS report the newest GPRS event's age decides;
    // with no GPRS event on either day, or only another point's events, the two-day text is given.
    // smsWanted is true exactly when the link is not judged working.
    const struct
    {
        const char* name;
        std::vector<T_EVENT> today;
        std::vector<T_EVENT> yesterday;
        std::int64_t received;
        const QString& text;
        bool sms;
        std::uint8_t source = SRC_GPRS; // of the point's last report
    } cases[] = {
        {"359 s: five whole minutes", {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now)}, {}, now - 359, CSignalInfoDlg::kLinkWorksText, false},
        {"360 s", {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now)}, {}, now - 360, CSignalInfoDlg::kNoLinkForAWhileText, true},
        {"from the future", {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now)}, {}, now + 600, CSignalInfoDlg::kLinkWorksText, false},
        {"lost", {MakeEvent(kSerial, SRC_GPRS, EV_GPRS_LOST, now)}, {}, now, CSignalInfoDlg::kNoLinkForAWhileText, true},
        {"today by SMS, yesterday by GPRS", {MakeEvent(kSerial, SRC_SMS, EV_SHOCK, now)},
         {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now - 50000)}, now - 10, CSignalInfoDlg::kLinkWorksText, false},
        // The SMS event is newer, yet the link is judged by the GPRS report a minute ago.
        {"GPRS a minute ago, a newer SMS event", {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now - 3600), MakeEvent(kSerial, SRC_SMS, EV_SHOCK, now - 120)},
         {}, now - 60, CSignalInfoDlg::kLinkWorksText, false},
        {"GPRS an hour ago, the last report by SMS", {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now - 3600), MakeEvent(kSerial, SRC_SMS, EV_SHOCK, now - 10)},
         {}, now - 10, CSignalInfoDlg::kNoLinkForAWhileText, true, SRC_SMS},
        {"GPRS a minute ago by its event, the last report by SMS", {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now - 60), MakeEvent(kSerial, SRC_SMS, EV_SHOCK, now - 10)},
         {}, now - 10, CSignalInfoDlg::kLinkWorksText, false, SRC_SMS},
        {"lost, then an SMS event", {MakeEvent(kSerial, SRC_SYSTEM, EV_GPRS_LOST, now - 600), MakeEvent(kSerial, SRC_SMS, EV_SHOCK, now - 10)},
         {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now - 50000)}, now - 10, CSignalInfoDlg::kNoLinkForAWhileText, true, SRC_SMS},
        {"both days by SMS", {MakeEvent(kSerial, SRC_SMS, EV_SHOCK, now)}, {MakeEvent(kSerial, SRC_SMS, EV_ARMED, now - 50000)},
         now - 10, CSignalInfoDlg::kNoLinkTwoDaysText, true},
        {"silence noticed by the server", {MakeEvent(kSerial, SRC_SYSTEM, EV_GPRS_LOST, now)},
         {MakeEvent(kSerial, SRC_GPRS, EV_ARMED, now - 50000)}, now - 3600, CSignalInfoDlg::kNoLinkForAWhileText, true},
        {"another point's events", {MakeEvent(999, SRC_GPRS, EV_ARMED, now)}, {}, now, CSignalInfoDlg::kNoLinkTwoDaysText, true},
        {"no events", {}, {}, now, CSignalInfoDlg::kNoLinkTwoDaysText, true},
    };
    // Each case replaces both journals and the last report, so nothing carries over to the next.
    for (const auto& c : cases) {
        base.SetJournals(c.today, c.yesterday);
        T_PKTINFO last = Report(c.received);
        last.source = c.source;
        base.SetLastReport(0, last);
        const auto verdict = CSignalInfoDlg::LinkVerdict(base, kSerial, 0, now);
        EXPECT_EQ(verdict.text, c.text) << c.name;
        EXPECT_EQ(verdict.smsWanted, c.sms) << c.name;
    }
    EXPECT_EQ(CSignalInfoDlg::kNoLinkTwoDaysText,
              QStringLiteral(" С устройством по GPRS каналу\r\nнет связи последние 2 суток,\r\nв случае возникновения "
                             "тревоги\r\nс устройства будет передано SMS.\r\nВозможно неполадки возникли из-за\r\n"
                             "смены IP адреса или порта на сервере,\r\nпопробуйте отправить на устройство\r\nновый IP "
                             "адрес через SMS"));
    // The short-term text is the two-day text with one phrase replaced.
    EXPECT_EQ(CSignalInfoDlg::kNoLinkForAWhileText,
              QString(CSignalInfoDlg::kNoLinkTwoDaysText)
                  .replace(QStringLiteral("нет связи последние 2 суток,"), QStringLiteral("некоторое время нет связи,")));
    EXPECT_EQ(CSignalInfoDlg::kLinkWorksText, QStringLiteral(" GPRS канал открыт и работает\r\nнормально"));
}

TEST_F(SignalInfoDlgTest, FieldsReportAndItsRefresh)
{
    base.SetDescription(0, QStringLiteral("Банкомат\nу входа"));
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Информация о точке"));
    // The controlId property carries each control's numeric id.
    for (auto [name, id] : {std::pair{"serialEdit", 1008}, {"nameEdit", 1009}, {"descriptionEdit", 1010},
                            {"phoneEdit", 1067}, {"reportView", 1011}, {"linkStatus", 1012}, {"sendSmsButton", 4},
                            {"deleteButton", 3}, {"saveButton", 1}, {"cancelButton", 2}})
        EXPECT_EQ(Child<QWidget>(dialog.get(), name)->property("controlId").toInt(), id) << name;
    EXPECT_TRUE(Child<QPushButton>(dialog.get(), "saveButton")->isDefault());
    // The serial field holds the shown serial with a leading space and cannot be edited; with no
    // name stored, the name field gets the same text without the space.
    EXPECT_EQ(Child<QLineEdit>(dialog.get(), "serialEdit")->text(), QStringLiteral(" 0001 - E240"));
    EXPECT_TRUE(Child<QLineEdit>(dialog.get(), "serialEdit")->isReadOnly());
    EXPECT_EQ(Child<QLineEdit>(dialog.get(), "nameEdit")->text(), QStringLiteral("0001 - E240"));
    EXPECT_EQ(Child<QPlainTextEdit>(dialog.get(), "descriptionEdit")->toPlainText(), QStringLiteral("Банкомат\nу входа"));
    // The ten stored digits are shown through the phone mask.
    EXPECT_EQ(Child<QLineEdit>(dialog.get(), "phoneEdit")->displayText(), QStringLiteral("+7(910)123-45-67"));
    EXPECT_EQ(LinkText(dialog.get()), Shown(CSignalInfoDlg::kLinkWorksText));
    // With the link working, the SMS button stays disabled.
    EXPECT_FALSE(SendButton(dialog.get())->isEnabled());

    // The view holds the report's lines in their colours.
    auto* view = Child<QTextEdit>(dialog.get(), "reportView");
    // Each fragment of a block is a run of text in one colour; the lines come back as text and
    // foreground colour.
    auto shownLines = [view] {
        std::vector<Line> lines;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                lines.push_back({it.fragment().text(), it.fragment().charFormat().foreground().color()});
        return lines;
    };
    std::vector<Line> expected;
    // Each report line becomes its own block, so line ends are not part of the fragment text: \r
    // and \n are both removed from the expected lines.
    for (const Line& line : CSignalInfoDlg::ReportLines(base.lastReports()[0]))
        expected.push_back({Shown(line.text).remove(QLatin1Char('\n')), line.colour});
    EXPECT_EQ(shownLines(), expected);

    // A report that arrives meanwhile shows within the refresh period.
    auto* timer = dialog->findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 5000);
    base.SetLastReport(0, Report(kNoon, RF_SAFE_OPEN));
    // A 1 ms interval lets the next tick pick up the new report without waiting 5 s.
    timer->setInterval(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->toPlainText().contains(QStringLiteral(" Сейф открыт")); }, 5000));
    // The safe line changes its text and colour only; the count of lines stays.
    EXPECT_EQ(shownLines().size(), expected.size());
}

TEST_F(SignalInfoDlgTest, TheAddressSmsGoesOnlyWithAWellFormedAddress)
{
    LinkDown();
    // A trailing newline is accepted; an empty answer is reported as not yet received; text that
    // is not four dotted numbers is quoted back; ports 0 and 70000 fall outside the range.
    const struct
    {
        const char* address;
        std::uint32_t port;
        const char* reason; // empty: the button is enabled
    } cases[] = {
        {"10.0.1.2\n", 49275, ""},
        {"", 49275, "ещё не\nполучен"},
        {"<html>Too many requests</html>\n", 49275, "\"<html>Too many requests</html>\"\nне является адресом IPv4"},
        {"10.0.1", 49275, "\"10.0.1\"\nне является адресом IPv4"},
        {"10.0.1.2", 0, "Порт сервера 0 вне пределов"},
        {"10.0.1.2", 70000, "Порт сервера 70000 вне пределов"},
    };
    for (const auto& c : cases) {
        auto dialog = Open(kSerial, QString::fromUtf8(c.address), c.port);
        const QString text = LinkText(dialog.get());
        EXPECT_TRUE(text.startsWith(Shown(CSignalInfoDlg::kNoLinkForAWhileText))) << c.address;
        EXPECT_TRUE(text.endsWith(Shown(CSignalInfoDlg::kIdleRuleText))) << c.address;
        // A refused case must name its reason in the link text and leave the button off.
        const bool refused = *c.reason != '\0';
        EXPECT_EQ(SendButton(dialog.get())->isEnabled(), !refused) << c.address;
        if (refused) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << c.address << "\n" << text.toStdString();
        }
        dialog->OnSendSms(); // refused: nothing goes out
    }
    // Only the first case, with a well-formed address and port, sent a message.
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].first, QStringLiteral("9101234567"));
    EXPECT_EQ(sender.sent[0].second, (AddressPayload{0x00, 0x0A, 0x02, 0x01, 0x7B, 0xC0}));
}

TEST_F(SignalInfoDlgTest, TheOutcomeOfTheSmsDecidesTheButton)
{
    LinkDown();
    // Sent keeps the button off and replaces the link text; Refused turns it on again and puts the
    // modem's refusal before the link-down text; a port error leaves it off with its own text.
    const struct
    {
        CSmsSender::Result result;
        bool enabledAfter;
        const QString& text;
    } cases[] = {
        {CSmsSender::Sent, false, CSignalInfoDlg::kSmsSentText},
        {CSmsSender::Refused, true,
         CSignalInfoDlg::kModemRefusedText + QStringLiteral("\r\n\r\n") + LinkDownText()},
        {CSmsSender::PortError, false, CSignalInfoDlg::kPortErrorText + QStringLiteral("\r\n\r\n") + LinkDownText()},
    };
    for (const auto& c : cases) {
        sender.sent.clear();
        auto dialog = Open();
        ASSERT_TRUE(SendButton(dialog.get())->isEnabled());
        QTest::mouseClick(SendButton(dialog.get()), Qt::LeftButton);
        ASSERT_EQ(sender.sent.size(), 1u);
        EXPECT_EQ(sender.sent[0].first, QStringLiteral("9101234567"));
        EXPECT_EQ(sender.sent[0].second, (AddressPayload{0x00, 0x0A, 0x02, 0x01, 0x7B, 0xC0}));
        EXPECT_FALSE(SendButton(dialog.get())->isEnabled()); // while the modem works
        dialog->OnSendSms();                                  // one message at a time
        EXPECT_EQ(sender.sent.size(), 1u);
        // The recording sender never answers, so the test emits the outcome for it.
        emit sender.smsFinished(c.result);
        EXPECT_EQ(SendButton(dialog.get())->isEnabled(), c.enabledAfter) << c.result;
        EXPECT_EQ(LinkText(dialog.get()), Shown(c.text)) << c.result;
    }
}

TEST_F(SignalInfoDlgTest, AnSmsThatCannotGoSaysWhyAndSendsNothing)
{
    LinkDown();
    // Each case must be refused before anything goes out: no modem, a phone typed but not saved,
    // the new-point phone, all zeros, digits mixed with blanks, or all blanks.
    const struct
    {
        const char* what;
        bool modem;
        QString stored;
        QString typed; // empty: as shown
        const QString& why;
    } cases[] = {
        {"no modem", false, QStringLiteral("9101234567"), QString(), CSignalInfoDlg::kNoModemText},
        {"typed, not saved", true, QStringLiteral("9101234567"), QStringLiteral("+7(910)765-43-21"),
         CSignalInfoDlg::kPhoneNotSavedText},
        {"a new point's phone", true, CPointBase::kNewPointPhone, QString(), CSignalInfoDlg::kBadPhoneText},
        {"zeros", true, QStringLiteral("0000000000"), QString(), CSignalInfoDlg::kBadPhoneText},
        {"not all digits", true, QStringLiteral("910123    "), QString(), CSignalInfoDlg::kBadPhoneText},
        {"cleared", true, QStringLiteral("          "), QString(), CSignalInfoDlg::kBadPhoneText},
    };
    for (const auto& c : cases) {
        sender.sent.clear();
        sender.available = c.modem;
        base.SetPhone(0, c.stored);
        auto dialog = Open();
        if (!c.typed.isEmpty()) {
            Child<QLineEdit>(dialog.get(), "phoneEdit")->setText(c.typed);
        }
        // The button is enabled before the click; the refusal comes only when it is pressed.
        ASSERT_TRUE(SendButton(dialog.get())->isEnabled()) << c.what;
        QTest::mouseClick(SendButton(dialog.get()), Qt::LeftButton);
        EXPECT_TRUE(sender.sent.empty()) << c.what;
        EXPECT_EQ(LinkText(dialog.get()),
                  Shown(c.why + QStringLiteral("\r\n\r\n") + LinkDownText()))
            << c.what;
        // Said once, however often the button is pressed.
        QTest::mouseClick(SendButton(dialog.get()), Qt::LeftButton);
        EXPECT_EQ(LinkText(dialog.get()),
                  Shown(c.why + QStringLiteral("\r\n\r\n") + LinkDownText()))
            << c.what;
    }

    // Without a modem at all the same.
    CSignalInfoDlg noModem(kSerial, base, QStringLiteral("10.0.1.2"), 49275, nullptr);
    // A null sender gives the same no-modem text as an unavailable one.
    noModem.show();
    QTest::mouseClick(SendButton(&noModem), Qt::LeftButton);
    EXPECT_EQ(LinkText(&noModem),
              Shown(CSignalInfoDlg::kNoModemText + QStringLiteral("\r\n\r\n") + LinkDownText()));
}

TEST_F(SignalInfoDlgTest, APointWithNoReportSinceTheStartSaysSo)
{
    // A default T_PKTINFO means nothing has arrived; it must not show as a zero time or a zero
    // version.
    base.SetLastReport(0, T_PKTINFO{});
    auto dialog = Open();
    const QString shown = Child<QTextEdit>(dialog.get(), "reportView")->toPlainText();
    EXPECT_EQ(shown.trimmed(), Shown(CSignalInfoDlg::kNoReportText).trimmed());
    EXPECT_FALSE(shown.contains(QStringLiteral("1970")));
    EXPECT_FALSE(shown.contains(QStringLiteral("00.00")));
    // Once a report comes, the refresh shows it.
    base.SetLastReport(0, Report(kNoon));
    // RenderReport is called directly instead of waiting for the refresh timer.
    dialog->RenderReport();
    EXPECT_TRUE(Child<QTextEdit>(dialog.get(), "reportView")->toPlainText().contains(QStringLiteral("Передача №77")));
}

TEST_F(SignalInfoDlgTest, SavingANamelessPointWritesItsDisplayedSerialAndTheFields)
{
    auto dialog = Open();
    auto* phone = Child<QLineEdit>(dialog.get(), "phoneEdit");
    phone->clear();
    phone->setFocus();
    phone->home(false);
    // The mask takes digits only and has ten places after the +7 prefix, so 'a' is dropped and the
    // final 0 has no room.
    QTest::keyClicks(phone, QStringLiteral("9a1234567890")); // the letter is refused, the last digit has no place
    EXPECT_EQ(phone->displayText(), QStringLiteral("+7(912)345-67-89"));
    Child<QPlainTextEdit>(dialog.get(), "descriptionEdit")->setPlainText(QStringLiteral("Склад\nвход со двора"));
    QTest::mouseClick(Child<QPushButton>(dialog.get(), "saveButton"), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The name field was left as the shown serial, so that text is saved as the name.
    EXPECT_EQ(base.names()[0], QStringLiteral("0001 - E240"));
    EXPECT_EQ(base.phones()[0], QStringLiteral("9123456789"));
    EXPECT_EQ(base.descriptions()[0], QStringLiteral("Склад\nвход со двора"));
    EXPECT_EQ(base.count(), 1);

    // A second base over the same folder reads the register file, showing the save reached it.
    CPointBase reread(clock, folder);
    ASSERT_EQ(LoadRegister(reread).status, RegisterLoadResult::Loaded);
    ASSERT_EQ(reread.count(), 1);
    EXPECT_EQ(reread.names()[0], QStringLiteral("0001 - E240"));
    EXPECT_EQ(reread.phones()[0], QStringLiteral("9123456789"));

    // A phone typed in part keeps its blanks as spaces; the template form of
    // a point the server added shows its zeros.
    base.SetPhone(0, CPointBase::kNewPointPhone);
    dialog = Open();
    phone = Child<QLineEdit>(dialog.get(), "phoneEdit");
    // kNewPointPhone shows as all zeros in the mask.
    EXPECT_EQ(phone->displayText(), QStringLiteral("+7(000)000-00-00"));
    phone->setText(QStringLiteral("+7(91"));
    dialog->OnSave();
    // Two typed digits are saved padded with eight spaces to the mask's ten places.
    EXPECT_EQ(base.phones()[0], QStringLiteral("91        "));
}

TEST_F(SignalInfoDlgTest, DeletingAsksFirst)
{
    // The register file is written first, so the reread after deleting shows the removal there.
    ASSERT_TRUE(SaveRegister(base));
    auto dialog = Open();
    for (auto [button, name] : {std::pair{QMessageBox::No, "No"}, {QMessageBox::Yes, "Yes"}}) {
        QString question;
        // Answers the next modal: records the question, checks the critical icon and presses the
        // given button.
        WhenModal([&question, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->button(button)->click();
        });
        QTest::mouseClick(Child<QPushButton>(dialog.get(), "deleteButton"), Qt::LeftButton);
        EXPECT_EQ(question, QStringLiteral("Вы уверены, что хотите удалить эту точку?")) << name;
        // No leaves the point, the dialog's serial and the dialog as they were.
        if (button == QMessageBox::No) {
            EXPECT_EQ(base.count(), 1);
            EXPECT_EQ(dialog->serial, kSerial);
            EXPECT_TRUE(dialog->isVisible());
        }
    }
    // After Yes the point is gone, serial is reset to 0, and the dialog closes as rejected.
    EXPECT_EQ(base.count(), 0);
    EXPECT_EQ(dialog->serial, 0u);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    CPointBase reread(clock, folder);
    ASSERT_EQ(LoadRegister(reread).status, RegisterLoadResult::Loaded);
    EXPECT_EQ(reread.count(), 0);
}

TEST_F(SignalInfoDlgTest, APointNotInTheRegisterIsShownAsSuchAndCanBeSavedAnew)
{
    LinkDown();
    base.SetJournals({MakeEvent(777, SRC_GPRS, EV_ARMED, kNoon)}, {});
    auto dialog = Open(777);
    // A serial not in the base gets the index equal to the count, one past the last entry.
    EXPECT_EQ(dialog->index(), base.count());
    EXPECT_EQ(LinkText(dialog.get()), Shown(CSignalInfoDlg::kNotRegisteredText));
    EXPECT_FALSE(SendButton(dialog.get())->isEnabled());
    EXPECT_EQ(Child<QTextEdit>(dialog.get(), "reportView")->toPlainText(), QString());
    // 777 is 0x309, so the shown serial is " 0000 - 0309".
    EXPECT_EQ(Child<QLineEdit>(dialog.get(), "serialEdit")->text(), QStringLiteral(" 0000 - 0309"));
    EXPECT_EQ(Child<QLineEdit>(dialog.get(), "nameEdit")->text(), QString());
    dialog->OnSendSms();
    EXPECT_TRUE(sender.sent.empty());

    // The point registers itself by reporting while the dialog is open: it is
    // saved once, and the report shows.
    base.AddPoint(777);
    // AddPoint put 777 at index 1, after kSerial; RenderReport then finds its report there.
    base.SetLastReport(1, Report(kNoon));
    dialog->RenderReport();
    EXPECT_TRUE(Child<QTextEdit>(dialog.get(), "reportView")->toPlainText().startsWith(QStringLiteral(" Версия ПО")));
    Child<QLineEdit>(dialog.get(), "nameEdit")->setText(QStringLiteral("Касса"));
    dialog->OnSave();
    // The save updates the entry the point added itself instead of adding a second one.
    ASSERT_EQ(base.count(), 2);
    EXPECT_EQ(base.FindLastPoint(777), 1);
    EXPECT_EQ(base.names()[1], QStringLiteral("Касса"));

    // Deleted meanwhile and saved again: a new entry.
    base.RemovePoint(777);
    dialog = Open(777);
    Child<QLineEdit>(dialog.get(), "nameEdit")->setText(QStringLiteral("Касса"));
    dialog->OnSave();
    // RemovePoint left one entry, so the save appends a new one at index 1 with a blank phone of
    // ten spaces.
    ASSERT_EQ(base.count(), 2);
    EXPECT_EQ(base.names()[1], QStringLiteral("Касса"));
    EXPECT_EQ(base.phones()[1], QStringLiteral("          "));
}

namespace {

class PointRowTest : public ::testing::Test
{
protected:
    // Settings for the window: listening port 0, with the real port read back later through
    // ListeningPort; the address check aimed at the local HTTP server; a temporary base folder.
    PointRowTest()
    {
        CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
        const QString ip = QString::fromUtf16(Settings::kIpSection);
        store.WriteString(ip, QString::fromUtf16(Settings::kIpPort), QStringLiteral("0"));
        store.WriteString(ip, QString::fromUtf16(CExternalIpCheck::kServiceValue), http.Url());
        store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                          MakeTempFolder());
        // The address check is answered with status 200 and the address followed by a newline.
        http.Answer(200, "127.0.0.1\n");
        MapModemPorts({}); // the machine's own serial ports are left alone
        window = std::make_unique<CVarkonDlg>(clock, &sound);
        window->show();
        // One GPRS frame for kSerial, flushed, gives the point list one row before each test.
        const auto frame = MakeFrame(kSerial);
        window->core().pipeline().AcceptReport(frame, SRC_GPRS);
        window->core().points().Flush();
        list = window->findChild<QTableView*>(QStringLiteral("pointList"));
    }

    CLocalHttpServer http;
    void DoubleClickRow(int row)
    {
        // A click first makes the row current; the double click on the same spot then opens it.
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    CManualClock clock{kNoon};
    CRecordingSound sound;
    std::unique_ptr<CVarkonDlg> window;
    QTableView* list = nullptr;
};

} // namespace

TEST_F(PointRowTest, TheWindowShowsTheAddressCheckAndHandsItsResultToThePoint)
{
    auto* status = window->findChild<QLabel*>(QStringLiteral("statusText"));
    // Waits up to 10 s for the status to leave its "being requested" text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->text().contains(QStringLiteral("запрашивается")); }, 10000));
    const quint16 port = window->core().link().ListeningPort();
    EXPECT_EQ(status->text(), QStringLiteral("Внешний IP: 127.0.0.1. Порт %1 открыт.").arg(port));

    AddressSmsCheck handed;
    CModalAnswerer answerer(window.get(), [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<CSignalInfoDlg*>(modal))
            handed = dialog->addressSms();
        qobject_cast<QDialog*>(modal)->reject();
    });
    list->setCurrentIndex(list->model()->index(0, 1));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    // Return opened only the point dialog, which the answerer rejected after taking its address
    // check.
    EXPECT_EQ(answerer.seen, QStringList{QStringLiteral("signalInfoDlg")});
    ASSERT_EQ(handed.verdict, AddressSmsCheck::Ready);
    EXPECT_EQ(handed.payload,
              (AddressPayload{0, 127, 1, 0, static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8)}));
}

TEST_F(PointRowTest, EnterOrADoubleClickOpensThePointAndNothingElse)
{
    {
        CModalAnswerer answerer(window.get(), [](QWidget* modal) {
            auto* dialog = qobject_cast<CSignalInfoDlg*>(modal);
            if (dialog == nullptr) {
                // Any other modal is closed so the test cannot hang on it.
                modal->close(); // anything else is wrong
                if (auto* other = qobject_cast<QDialog*>(modal))
                    other->reject();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Склад 1"));
            dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        });
        list->setCurrentIndex(list->model()->index(0, 0));
        list->setFocus();
        // Return and Enter each open the dialog once, and each save sets the same name.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(list, key);
        EXPECT_EQ(answerer.seen, (QStringList{QStringLiteral("signalInfoDlg"), QStringLiteral("signalInfoDlg")}));
        // Flush makes the renamed row visible to the view.
        window->core().points().Flush();
        EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("Склад 1"));
        EXPECT_EQ(window->core().pointBase().names()[0], QStringLiteral("Склад 1"));
    }

    // Rows that arrive while the dialog is open push the point's row down;
    // the saved name still goes to its row.
    CModalAnswerer renamer(window.get(), [&](QWidget* modal) {
        // A new point reports while the dialog is open; its row goes on top and moves the opened
        // point to row 1.
        window->core().pipeline().AcceptReport(MakeFrame(42), SRC_GPRS);
        window->core().points().Flush();
        modal->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Склад 2"));
        modal->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    });
    DoubleClickRow(0);
    EXPECT_EQ(renamer.seen, QStringList{QStringLiteral("signalInfoDlg")});
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), QStringLiteral("Склад 2"));
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("0000 - 002A"));
}

TEST_F(PointRowTest, ARenamedPointIsRenamedInEveryListAndAClearedNameShowsTheSerial)
{
    // kSerial with the safe open and point 42 with a shock each add alarm and event rows.
    window->core().pipeline().AcceptReport(MakeFrame(kSerial, RF_SAFE_OPEN), SRC_GPRS);
    window->core().pipeline().AcceptReport(MakeFrame(42, RF_SHOCK), SRC_GPRS);
    auto rename = [&](const QString& name) {
        CModalAnswerer answerer(window.get(), [&](QWidget* modal) {
            modal->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(name);
            modal->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        });
        CServerCore& core = window->core();
        core.points().Flush();
        // kSerial reported first, so its row is the last.
        DoubleClickRow(core.points().rowCount() - 1); // the oldest row: the point
        EXPECT_EQ(answerer.seen, QStringList{QStringLiteral("signalInfoDlg")});
    };
    // Names of the rows of one serial in a list, by the serial's column text.
    auto names = [&](QAbstractItemModel& model, const QString& other) {
        // Rows under the other point's name or "Сервис" are skipped, leaving the renamed point's
        // rows.
        if (auto* batched = qobject_cast<CTopInsertModel*>(&model))
            batched->Flush(); // the alarm list announces its rows at once
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString name = model.index(row, 0).data().toString();
            if (name != other && name != QStringLiteral("Сервис"))
                shown << name;
        }
        return shown;
    };
    const QString other = QStringLiteral("0000 - 002A");
    rename(QStringLiteral("Склад 7"));
    CServerCore& core = window->core();
    EXPECT_EQ(names(core.points(), other), QStringList{QStringLiteral("Склад 7")});
    EXPECT_EQ(names(core.alarms(), other), QStringList{QStringLiteral("Склад 7")});
    EXPECT_EQ(names(core.events(), other), QStringList(3, QStringLiteral("Склад 7"))); // new, found, safe
    EXPECT_EQ(names(core.alarms(), QString()).count(other), 1); // the other point keeps its own
    // An empty name makes every list show the serial again.
    rename(QString());
    const QString serial = QStringLiteral("0001 - E240");
    EXPECT_EQ(names(core.points(), other), QStringList{serial});
    EXPECT_EQ(names(core.alarms(), other), QStringList{serial});
    EXPECT_EQ(names(core.events(), other), QStringList(3, serial));
    // The oldest event row belongs to the service and keeps the name "Сервис".
    EXPECT_EQ(core.events().index(core.events().rowCount() - 1, 0).data().toString(), QStringLiteral("Сервис"));
}

TEST_F(PointRowTest, DeletingThePointRebuildsTheLists)
{
    CModalAnswerer answerer(window.get(), [](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->button(QMessageBox::Yes)->click();
            return;
        }
        // The question opens from a queued click, so that it is answered too.
        QTimer::singleShot(0, modal->findChild<QPushButton*>(QStringLiteral("deleteButton")), &QPushButton::click);
    });
    DoubleClickRow(0);
    // The dialog opened, then the delete question, answered Yes; the base and the point list end
    // empty.
    EXPECT_EQ(answerer.seen, (QStringList{QStringLiteral("signalInfoDlg"), QStringLiteral("deleteQuestion")}));
    EXPECT_EQ(window->core().pointBase().count(), 0);
    EXPECT_EQ(window->core().points().rowCount(), 0);
}
