/*
 * Turns each modem status given to `SetStatus` into the label's text, tooltip, colour and painted
 * signal bars, and emits `notice` when the kind of trouble stopping SMS reception changes.
 * `SetStatus` stores the status, compares `TroubleOf` with the remembered `trouble_`, then calls
 * `Refresh`. `Refresh` builds everything from `status_` alone, so the ticker can rerun it every
 * second while the modem is lost and advance the elapsed time. `paintEvent` draws the bars into
 * the indent that `Refresh` reserves, and only in the Working state.
 */
#include "server/ui/modem_status_label.h"

#include "common/clock.h"
#include "server/ui/status_line.h"

#include <QPainter>

namespace {

// The bars: each this wide with this gap, and as high as the text.
constexpr int kBarWidth = 3;
constexpr int kBarGap = 1;
constexpr int kBarsMargin = 4;

// Elapsed time in its two largest units. For example, 3725 s gives "1 ч 2 мин" (the seconds are
// dropped), 125 s gives "2 мин 5 с" and 42 s gives "42 с". A negative span, from a clock set back,
// counts as 0.
QString Since(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds / 60 % 60;
    if (hours > 0)
        return QStringLiteral("%1 ч %2 мин").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1 мин %2 с").arg(minutes).arg(seconds % 60);
    return QStringLiteral("%1 с").arg(seconds);
}

} // namespace

CModemStatusLabel::CModemStatusLabel(const CClock& clock, QWidget* parent) : QLabel(parent), clock_(clock)
{
    setObjectName(QStringLiteral("modemStatus"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setMargin(2);
    // Started only by `SetStatus`, while the modem is lost.
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &CModemStatusLabel::Refresh);
    // Renders the default-constructed `status_` once, so text, tooltip and visibility are set
    // before any `SetStatus`.
    Refresh();
}

// Values outside 0..31 mean the signal is unknown (-1). Otherwise: 0..1 gives 0 bars, 2..9 gives
// 1, 10..14 gives 2, 15..19 gives 3 and 20..31 gives 4.
int CModemStatusLabel::BarsOf(int rssi)
{
    if (rssi < 0 || rssi > 31)
        return -1;
    return rssi < 2 ? 0 : rssi < 10 ? 1 : rssi < 15 ? 2 : rssi < 20 ? 3 : 4;
}

int CModemStatusLabel::Bars() const { return BarsOf(status_.health.rssi); }

// Code 4 and any other unlisted code give an empty string, which `Refresh` leaves out of the text.
QString CModemStatusLabel::NetworkText(int registration)
{
    switch (registration) {
    case 0: return QStringLiteral("нет сети");
    case 1: return QStringLiteral("домашняя сеть");
    case 2: return QStringLiteral("поиск сети");
    case 3: return QStringLiteral("сеть отказала в регистрации");
    case 5: return QStringLiteral("роуминг");
    default: return {};
    }
}

QString CModemStatusLabel::SimText(CGsmModem::T_HEALTH::Sim sim)
{
    switch (sim) {
    case CGsmModem::T_HEALTH::SimReady: return QStringLiteral("SIM готова");
    // A non-breaking hyphen: the section wraps, but never inside "PIN-код".
    case CGsmModem::T_HEALTH::SimPin: return QStringLiteral("SIM требует PIN\u2011код");
    case CGsmModem::T_HEALTH::SimAbsent: return QStringLiteral("нет SIM-карты");
    // An unknown SIM falls through to the empty string, so `Refresh` shows no SIM part.
    case CGsmModem::T_HEALTH::SimUnknown: break;
    }
    return {};
}

// The order of checks matters. Lost wins whatever the health says. Searching, Absent and Stopped
// never count as trouble. Within Working, a SIM wanting its PIN wins over a missing SIM, and both
// win over a refused registration.
CModemStatusLabel::Trouble CModemStatusLabel::TroubleOf(const T_MODEMSTATUS& status)
{
    if (status.state == T_MODEMSTATUS::Lost)
        return Trouble::Lost;
    if (status.state != T_MODEMSTATUS::Working)
        return Trouble::None;
    // A modem that answers, but receives nothing, is as good as lost.
    if (status.health.sim == CGsmModem::T_HEALTH::SimPin)
        return Trouble::SimPin;
    if (status.health.sim == CGsmModem::T_HEALTH::SimAbsent)
        return Trouble::SimAbsent;
    if (status.health.registration == kRegistrationRefused)
        return Trouble::Refused;
    return Trouble::None;
}

void CModemStatusLabel::SetStatus(const T_MODEMSTATUS& status)
{
    status_ = status;
    // The leading space lets "Модем%1" read "Модем COM3", or just "Модем" when the port is
    // unknown.
    const QString port = status.port.isEmpty() ? QString() : QStringLiteral(" ") + status.port;
    const Trouble trouble = TroubleOf(status);
    // Non-breaking hyphens: a notice wraps its lines, never inside a word.
    const QString none = QStringLiteral("\nSMS\u2011отчёты не принимаются, пока ");
    // Notices fire only when the trouble changes, so repeated statuses with the same problem stay
    // quiet. Trace: Lost, then Searching (no notice, `trouble_` stays Lost), then Working gives
    // one "снова работает".
    if (trouble != trouble_) {
        switch (trouble) {
        case Trouble::Lost:
            emit notice(QStringLiteral("GSM-модем потерян"),
                        QStringLiteral("Модем%1: %2.\nSMS\u2011отчёты будут приняты, когда он вернётся.")
                            .arg(port, status.reason),
                        false);
            break;
        case Trouble::SimPin:
            emit notice(QStringLiteral("SIM-карта модема требует PIN\u2011код"),
                        QStringLiteral("Модем%1: SIM-карта требует PIN\u2011код.").arg(port) + none
                            + QStringLiteral("её не разблокируют."),
                        false);
            break;
        case Trouble::SimAbsent:
            emit notice(QStringLiteral("В GSM-модеме нет SIM-карты"),
                        QStringLiteral("Модем%1: нет SIM-карты.").arg(port) + none
                            + QStringLiteral("её не вставят."),
                        false);
            break;
        case Trouble::Refused:
            emit notice(QStringLiteral("Сеть отказала GSM-модему"),
                        QStringLiteral("Модем%1: сеть отказала SIM-карте в регистрации.").arg(port) + none
                            + QStringLiteral("сеть её не примет."),
                        false);
            break;
        case Trouble::None:
            // None in the Working state means reception resumed. None from the other states emits
            // nothing.
            if (status.state == T_MODEMSTATUS::Working)
                emit notice(QStringLiteral("GSM-модем снова работает"),
                            QStringLiteral("Модем%1 снова отвечает, приём SMS\u2011отчётов продолжен.").arg(port), true);
            break;
        }
        // A search that finds no modem after a loss is no return: the loss stands.
        if (trouble != Trouble::None || status.state == T_MODEMSTATUS::Working)
            trouble_ = trouble;
    }
    // While lost, the ticker reruns `Refresh` every second to advance "потерян … назад"; in any
    // other state it is stopped.
    if (status.state == T_MODEMSTATUS::Lost)
        ticker_.start();
    else
        ticker_.stop();
    Refresh();
}

void CModemStatusLabel::Refresh()
{
    const T_MODEMSTATUS& s = status_;
    const QString port = s.port.isEmpty() ? QString() : QStringLiteral(" ") + s.port;
    QString text;
    bool warning = false;
    // -1 lets `QLabel` choose its own indent. Only Working reserves room for the bars.
    int indent = -1;
    switch (s.state) {
    case T_MODEMSTATUS::Searching:
        text = QStringLiteral("Поиск GSM-модема…");
        break;
    case T_MODEMSTATUS::Absent:
        text = QStringLiteral("GSM-модем не найден, поиск раз в минуту");
        break;
    case T_MODEMSTATUS::Lost:
        text = QStringLiteral("Модем%1 потерян %2 назад").arg(port, Since(clock_.Now() - s.lostSince));
        warning = true;
        break;
    case T_MODEMSTATUS::Working: {
        QStringList parts;
        // `Dbm` maps, for example, rssi 20 to -73. The ASCII hyphen is replaced by U+2212, the
        // typographic minus sign.
        if (s.health.rssi >= 0)
            parts << QStringLiteral("%1 дБм").arg(QString::number(Dbm(s.health.rssi)).replace(u'-', QChar(0x2212)));
        else
            parts << QStringLiteral("сигнал неизвестен");
        if (const QString network = NetworkText(s.health.registration); !network.isEmpty())
            parts << network;
        if (const QString sim = SimText(s.health.sim); !sim.isEmpty())
            parts << sim;
        text = QStringLiteral("Модем%1: %2").arg(port, parts.join(QStringLiteral(", ")));
        // Registration 1 (home) and 5 (roaming) count as registered.
        const bool registered = s.health.registration == 1 || s.health.registration == 5;
        // Any known registration that is not registered turns the text red, even a search (2),
        // which is not a Trouble and raises no notice.
        warning = (s.health.registration >= 0 && !registered) || s.health.sim == CGsmModem::T_HEALTH::SimPin
                  || s.health.sim == CGsmModem::T_HEALTH::SimAbsent;
        // Room for the bars and their margins: 4 + 4 × (3 + 1) + 4 = 24 pixels.
        indent = kBarsMargin + kBars * (kBarWidth + kBarGap) + kBarsMargin;
        break;
    }
    // Stopped leaves the text empty, which hides the label below.
    case T_MODEMSTATUS::Stopped:
        break;
    }
    QString tip = QStringLiteral("Принято SMS: %1\nОтправлено SMS: %2\nОшибок: %3\nПереподключений: %4")
                      .arg(s.received)
                      .arg(s.sent)
                      .arg(s.errors)
                      .arg(s.reconnections);
    if (s.state == T_MODEMSTATUS::Lost && !s.reason.isEmpty())
        tip += QStringLiteral("\nПричина: %1").arg(s.reason);
    setToolTip(tip);
    warning_ = warning;
    QPalette palette = this->palette();
    // Outside a warning, the parent's text colour is used rather than the label's own palette,
    // which an earlier red would have changed. Without a parent, the default palette is used.
    palette.setColor(QPalette::WindowText,
                     warning ? CStatusLine::kWarningColour : (parentWidget() ? parentWidget()->palette() : QPalette())
                                                    .color(QPalette::WindowText));
    setPalette(palette);
    setIndent(indent);
    // Compared before `setText`. While lost, the text changes every second, so `changed` fires
    // each tick.
    const bool changedText = text != this->text();
    setText(text);
    setVisible(!text.isEmpty());
    if (changedText)
        emit changed();
    // Repaints even when the text is the same, since the rssi and so the bars may have changed.
    update();
}

void CModemStatusLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (status_.state != T_MODEMSTATUS::Working)
        return;
    QPainter painter(this);
    const QRect area = contentsRect();
    // The bars are never taller than a text line, and they keep 2 pixels clear above and below
    // within the contents.
    const int height = std::min(area.height() - 4, fontMetrics().height());
    const int bottom = area.center().y() + height / 2;
    const int bars = Bars();
    for (int i = 0; i < kBars; ++i) {
        // Heights grow by quarters with a minimum of 2: a height of 16 gives 4, 8, 12 and 16.
        const int barHeight = std::max(2, height * (i + 1) / kBars);
        const QRect bar(area.left() + kBarsMargin + i * (kBarWidth + kBarGap), bottom - barHeight + 1, kBarWidth,
                        barHeight);
        // Earned bars use the text colour and the rest use Mid. An unknown signal (-1) leaves all
        // four in Mid.
        painter.fillRect(bar, i < bars ? palette().color(QPalette::WindowText) : palette().color(QPalette::Mid));
    }
}
