#pragma once

#include "server/modem/serial_port_timeout.h"
#include "server/modem/sms_record.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The GSM modem on one of the ports COM0 .. COM9, driven with text-mode AT
// commands: found and set up by Probe, its received messages listed, read
// and deleted one by one, its signal, network and SIM asked for, the
// address SMS and Russian texts sent. Every exchange is synchronous and ends
// as soon as the modem's final result code ("OK", "ERROR", "+CMS ERROR",
// "+CME ERROR") has arrived, else at the read time-out; a failing port
// operation throws CSerialException.
class CGsmModem
{
public:
    // Read interval 590 ms, read total 3 ms per requested byte plus 10 ms,
    // no write time-out.
    static constexpr T_SERIALTIMEOUTS kTimeouts{590, 3, 10, 0, 0};
    static constexpr int kPortCount = 10;               // COM0 .. COM9
    static constexpr std::size_t kShortAnswer = 99;     // probe and set-up answers
    static constexpr std::size_t kLongAnswer = 4095;    // listings, messages and the answers of SendSms
    static constexpr std::size_t kMaxPhoneLength = 29;  // "+7", the number and a zero byte in 32 bytes
    static constexpr std::size_t kPayloadSize = 6;      // the address SMS: IPv4 address and port
    static constexpr qsizetype kMaxUcs2Text = 70;       // UTF-16 units of one UCS2 message

    // How an exchange ended.
    enum class Answer {
        Ok,       // "OK" (or the prompt that was waited for)
        Error,    // "ERROR", "+CMS ERROR: n" or "+CME ERROR: n"
        TimedOut, // no final result code before the read time-out
    };

    // What the supervision commands told; -1 where the modem did not say.
    struct T_HEALTH
    {
        enum Sim { SimUnknown, SimReady, SimPin, SimAbsent };
        int rssi = -1;         // AT+CSQ: 0 .. 31
        int registration = -1; // AT+CREG?: 0 none, 1 home, 2 searching, 3 refused, 4 unknown, 5 roaming
        Sim sim = SimUnknown;  // AT+CPIN?
    };

    // The time-outs are the ones above; tests that are not about them pass shorter ones.
    explicit CGsmModem(const T_SERIALTIMEOUTS& timeouts = kTimeouts);
    // Closes the port, even when discarding or flushing fails.
    ~CGsmModem();
    CGsmModem(const CGsmModem&) = delete;
    CGsmModem& operator=(const CGsmModem&) = delete;

    // Looks for a modem on COM0 .. COM9 in turn, `preferred` first when it
    // is given; true when one answered and was set up, its port then stays
    // open.
    bool Probe(const QString& preferred = {});
    // Echo off, new-message indications, text mode; used by Probe.
    bool InitModem();
    // Closes the port, whatever discarding and flushing say.
    void ClosePort() noexcept;

    // The indices of the stored messages, each once, in listing order.
    // Ok also for a listing cut after 256 KiB (*cut then true): the rest
    // waits for the next listing.
    Answer List(std::vector<unsigned>& indices, bool* cut = nullptr);
    // The message at `index` as the modem shows it now. Ok with *message
    // set; Error when the index holds none or the answer is not one message.
    Answer ReadMessage(unsigned index, T_STOREDMESSAGE* message);
    Answer Delete(unsigned index);
    // Lists the stored messages, reads each and deletes it, appending its
    // record to `messages`:
    //  -1 the port is closed or the modem gave no final result to the listing;
    //   1 no message was read (nothing appended, nothing deleted);
    //   0 records were appended, and each of their messages deleted.
    // Only a message the modem showed at its index is deleted, so a line of
    // a message's text that looks like a listing entry deletes nothing.
    int ReadAll();

    // Signal, network registration and SIM; an ERROR to one of them leaves
    // that one unknown. TimedOut when one got no answer at all.
    Answer Supervise(T_HEALTH* health);
    // Radio off, then on again: the modem registers on the network anew.
    Answer ResetRadio();

    // Sends the payload as 12 hexadecimal digits to "+7" and `phone` (the
    // ten national digits). False, with nothing sent, when the port is
    // closed, the number is not digits starting with 1..9 or is longer than
    // 29, or the modem gives no "> " prompt.
    bool SendSms(const QString& phone, std::span<const std::uint8_t, kPayloadSize> payload);
    // Sends `text` (at most 70 UTF-16 units) as one message in UCS2 to
    // `phone`: ten national digits, or "+" and the international number.
    // The modem's character set and message parameters are set back
    // afterwards. True once the modem accepted the message ("+CMGS").
    bool SendTextSms(const QString& phone, const QString& text);
    // Whether SendTextSms takes this phone and text.
    static bool CanSendText(const QString& phone, const QString& text);

    // Appends every entry of a listing (zero bytes already left out) that has
    // all its separators to `records`, its index on the modem to `indices`.
    // An entry that lacks one is skipped and the parse goes on with the next.
    static void ParseListing(std::string_view listing, std::vector<T_SMS>& records, std::vector<unsigned>& indices);
    // Whether the answer so far ends with a final result code.
    static bool EndsWithFinalResult(std::string_view answer);

    CSerialPortTimeout& port() { return port_; }
    // The port the modem answered on; empty while none did.
    const QString& portName() const { return portName_; }
    // Exchanges in a row that ended on the read time-out, without a result.
    int TimeoutsInARow() const { return timeoutsInARow_; }

    // Received messages in listing order, until the consumer empties it.
    std::vector<T_SMS> messages;

private:
    bool TryPort(const QString& name);
    // Discards what was received, writes the command (with its zero byte
    // when `withZero`) and reads the answer into `answer` (capacity + 1
    // bytes), zero-terminated, until its final result code.
    Answer Exchange(std::string_view command, char* answer, std::size_t capacity, std::size_t* got = nullptr);
    // The same for a command whose answer is the "> " prompt.
    bool Prompted(std::string_view command);
    // Reads and drops the rest of an answer that did not fit.
    void DrainAnswer();
    Answer Ended(std::string_view answer);
    bool SendUcs2(const QByteArray& number, const QString& text);

    CSerialPortTimeout port_;
    T_SERIALTIMEOUTS timeouts_;
    QString portName_;
    int timeoutsInARow_ = 0;
    char answer_[kLongAnswer + 1] = {};
    char listing_[kLongAnswer + 1] = {};
    std::string listingText_;
};
