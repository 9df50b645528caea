#pragma once

#include "common/clock.h"
#include "tool/device/register_image.h"
#include "tool/modbus/local_modbus.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class CDeviceView;

// The outcome of WriteSettings: refused (nothing sent, the settings of the
// controller on the line were not read), or the result codes of the first
// block, which holds the settings and the serial number, and of the second,
// which holds the keys (not sent when the first failed).
struct T_WRITERESULT
{
    bool refused = false;
    // Refused because the controller on the line no longer holds the
    // settings read from it: another controller, or changed meanwhile.
    bool changed = false;
    // Refused because the server's address or port in the window is none
    // the controller can use (the window has said why).
    bool invalid = false;
    std::uint16_t code = 0;
    std::uint16_t keysCode = 0;
    std::int64_t time = 0;   // when the write ended

    bool Written() const { return !refused && code == 0; }
    bool KeysWritten() const { return Written() && keysCode == 0; }
};

// The main window's side facing the controller: the Modbus master, the
// register image, the poll cycle, reading and writing the settings block and
// the key list, and the conversions between registers and controls.
class CTesmarkDevice
{
public:
    static constexpr int kSlowPollMs = 1600;   // opening the port, reading the settings
    static constexpr int kFastPollMs = 700;    // live readings

    explicit CTesmarkDevice(CDeviceView& view, const CClock& clock = CClock::System());

    // Opens the port from the stored settings; the result is portReady. A
    // port that opens may lead to another controller than before, so its
    // settings must be read again before anything is written. Line settings
    // the port does not take are reported once, until they change or the
    // port opens.
    bool OpenPort();
    // Closes the port; portReady becomes false once it is closed, and the
    // settings count as not read.
    bool ClosePort();
    // Brings the settings of the controller on the line into the image now
    // (opening the port first if needed), unless they are read already;
    // true when they are.
    bool LoadSettingsNow();
    // The controls hold settings that differ from what the controller holds
    // as far as the tool knows (last read or written); false when nothing
    // was ever read.
    bool UnwrittenEdits() const;
    // The settings as the window shows them: the image (serial number, keys,
    // bytes without a control) with the controls' values over it. A port
    // field that holds no valid number leaves the image's port.
    T_SETTINGS Shown() const;
    // The template ids of the controls whose value differs from what the
    // controller holds: settings, key slots, and the status text for the
    // serial number.
    std::vector<int> EditedControls() const;
    // Edits of another controller are waiting for it (or for the user to
    // apply them to the controller on the line).
    bool EditsAside() const { return aside_.has_value(); }
    // The serial number of the controller whose settings are held; empty
    // before the first read.
    QString HeldSerial() const;
    std::int64_t Now() const { return clock_.Now(); }

    void PollStatus();
    bool ReadSettings();
    T_WRITERESULT WriteSettings();
    // The settings into the window's controls, the serial number and keys
    // among them; ReadSettings shows what it read this way.
    void ShowSettings(const T_SETTINGS& settings);
    // The controls' values into settings, as WriteSettings takes them; false
    // when the port field holds no valid number (its old value is kept).
    bool TakeControls(T_SETTINGS& settings);
    void ShowKeys();
    void RememberKey();
    void ClearKeys();
    void ShowDisconnected();
    void ShowTemperature(int labelId, int value);
    // Both limit texts of the temperature pair that slider id belongs to.
    void ShowTemperatureLimits(int sliderId);

    CLocalModbus master;
    CRegisterImage image;
    bool portReady = false;
    bool settingsLoaded = false;   // the settings block was read since the last open, failure or write
    bool blinkFlag = false;        // which of the two texts of a failed read comes next
    std::uint32_t serverAddress = 0;
    std::uint32_t serverPort = 0;
    // When a value was last read from the controller; 0: never.
    std::int64_t lastReadTime = 0;
    // The controller stopped answering after values were read: they are shown
    // as they were, no longer current.
    bool stale = false;

private:
    void MarkRead();
    void MarkFailed();
    // Says why the port did not open, once for each reason.
    void ReportOpenFailure();
    // Takes the settings just read (r) into the image and the controls,
    // keeping unwritten edits: over the same controller at once, for another
    // one only when the user says so.
    void TakeRead(const T_SETTINGS& r);
    // Reads the first settings block again: 0 and *same when the controller
    // on the line is the one whose settings are held, or the result code of
    // the read.
    std::uint16_t CheckSameController(bool* same);
    // The settings the controls show, over the image's own bytes.
    void TakeControls(CRegisterImage& target, std::uint32_t address, std::uint32_t port) const;

    // The line settings last reported as refused.
    struct T_LINEKEY
    {
        QString port;
        std::uint32_t baudRate = 0;
        std::uint16_t dataBits = 0;
        std::uint8_t parity = 0;

        bool operator==(const T_LINEKEY&) const = default;
    };

    CDeviceView& view_;
    const CClock& clock_;
    std::optional<T_LINEKEY> refusedLine_;
    // The settings block as the controller holds it: last read, or written.
    std::optional<T_SETTINGS> held_;
    // Unwritten edits of a controller that left the line: its settings as
    // held, and as the window showed them.
    struct T_ASIDE
    {
        T_SETTINGS base;
        T_SETTINGS edited;
    };
    std::optional<T_ASIDE> aside_;
    // The serial number to which the edits aside were last offered.
    QString offeredTo_;
    // The reason last given for a port that does not open.
    QString reportedFailure_;
};
