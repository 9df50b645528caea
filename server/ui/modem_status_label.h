#pragma once

#include "server/core/modem_status.h"

#include <QLabel>
#include <QTimer>

class CClock;

// The GSM modem's section of the main window's status line: its port, the
// signal in dBm and as bars, the network and the SIM; in red when it is lost
// (with the time since), when the network refuses it or the SIM wants its
// PIN. The tooltip counts what happened since start-up. When SMS reception
// stops (the modem is lost, its SIM wants its PIN or is missing, the network
// refuses it), and when it works again, `notice` says so once.
class CModemStatusLabel final : public QLabel
{
    Q_OBJECT

public:
    static constexpr int kBars = 4;

    explicit CModemStatusLabel(const CClock& clock, QWidget* parent = nullptr);

    void SetStatus(const T_MODEMSTATUS& status);
    const T_MODEMSTATUS& status() const { return status_; }
    // Shown in red.
    bool IsWarning() const { return warning_; }
    // Bars the signal earns (0 .. 4), -1 when it is not known.
    int Bars() const;

    static int Dbm(int rssi) { return -113 + 2 * rssi; }
    static int BarsOf(int rssi);
    static QString NetworkText(int registration);
    static QString SimText(CGsmModem::T_HEALTH::Sim sim);

signals:
    // A desktop notification is due: SMS reception stopped, or works again
    // (`good`).
    void notice(const QString& caption, const QString& text, bool good);
    // The text changed: the status line may need another height.
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What keeps SMS reports from being received.
    enum class Trouble { None, Lost, SimPin, SimAbsent, Refused };
    // "+CREG" registration state 3: the network refused the SIM.
    static constexpr int kRegistrationRefused = 3;
    static Trouble TroubleOf(const T_MODEMSTATUS& status);

    // The text of the status as of now.
    void Refresh();

    const CClock& clock_;
    T_MODEMSTATUS status_;
    bool warning_ = false;
    Trouble trouble_ = Trouble::None;
    QTimer ticker_; // the time since a loss, once a second
};
