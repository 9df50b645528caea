#include "server/modem/gsm_modem.h"

#include "server/modem/serial_exception.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Commands of the probe, the set-up and the poll go out with their
// terminating zero byte.
template <std::size_t N>
constexpr std::string_view WithZero(const char (&command)[N])
{
    return std::string_view(command, N);
}

constexpr char kAt[] = "AT\r";
constexpr char kEchoOff[] = "ATE0\r";
constexpr char kIndications[] = "AT+CNMI=3,1,0,0\r";
constexpr char kTextMode[] = "AT+CMGF=1\r";
constexpr char kList[] = "AT+CMGL=\"ALL\"\r";
constexpr char kReadFormat[] = "AT+CMGR=%u\r";
constexpr char kDeleteFormat[] = "AT+CMGD=%u\r";
constexpr char kSendFormat[] = "AT+CMGS=\"%s\"\r";
constexpr char kSignal[] = "AT+CSQ\r";
constexpr char kRegistration[] = "AT+CREG?\r";
constexpr char kSim[] = "AT+CPIN?\r";
constexpr char kRadioOff[] = "AT+CFUN=0\r";
constexpr char kRadioOn[] = "AT+CFUN=1\r";
constexpr char kAskCharset[] = "AT+CSCS?\r";
constexpr char kAskParameters[] = "AT+CSMP?\r";
constexpr char kUcs2Charset[] = "AT+CSCS=\"UCS2\"\r";
// SMS-SUBMIT with a relative validity period (17), one day (167), no
// protocol identifier (0), and the data coding scheme of UCS2 (8).
constexpr char kUcs2Parameters[] = "AT+CSMP=17,167,0,8\r";
constexpr char kDefaultParameters[] = "17,167,0,0";
constexpr char kDefaultCharset[] = "GSM";
// A drained answer is read at most this many times the buffer.
constexpr int kMaxDrainReads = 64;
// A listing is taken up to this many bytes; its indices up to this many.
constexpr std::size_t kMaxListing = 256 * 1024;
constexpr std::size_t kMaxIndices = 10000;
// The final result code is looked for in this many last bytes.
constexpr std::size_t kFinalTail = 80;

constexpr std::string_view kEntryTag = "+CMGL: ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr char kPrompt[] = "\r\n> ";
constexpr std::size_t kPromptSize = 4;
constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;
// An index on the modem has at most this many digits.
constexpr std::size_t kMaxIndexDigits = 5;

// Answers are zero-terminated and searched as text.
bool HasText(const char* answer, const char* text) { return std::strstr(answer, text) != nullptr; }

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Whether one line of an answer, without its line end, is a final result code.
bool IsFinalLine(std::string_view line)
{
    return line == "OK" || line == "ERROR" || StartsWith(line, "+CMS ERROR:") || StartsWith(line, "+CME ERROR:");
}

// Leaves every zero byte out of the first `length` bytes of `text` and
// terminates it; returns the new length.
std::size_t WithoutZeros(char* text, std::size_t length)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != '\0')
            text[kept++] = text[i];
    }
    text[kept] = '\0';
    return kept;
}

// The number after `tag` in an answer, or -1.
int NumberAfter(std::string_view answer, std::string_view tag, int field = 0)
{
    std::size_t at = answer.find(tag);
    if (at == std::string_view::npos)
        return -1;
    at += tag.size();
    for (int skip = 0; skip < field; ++skip) {
        at = answer.find(',', at);
        if (at == std::string_view::npos)
            return -1;
        ++at;
    }
    while (at < answer.size() && answer[at] == ' ')
        ++at;
    int value = -1;
    for (int digits = 0; at < answer.size() && answer[at] >= '0' && answer[at] <= '9' && digits < 4; ++at, ++digits)
        value = (value < 0 ? 0 : value * 10) + (answer[at] - '0');
    return value;
}

// The rest of the line after `tag`, or nothing.
std::string_view LineAfter(std::string_view answer, std::string_view tag)
{
    const std::size_t at = answer.find(tag);
    if (at == std::string_view::npos)
        return {};
    const std::size_t start = at + tag.size();
    const std::size_t end = answer.find('\r', start);
    return answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Four hexadecimal digits per UTF-16 unit, as UCS2 text mode writes texts and numbers.
QByteArray Ucs2Hex(const QString& text)
{
    QByteArray hex;
    hex.reserve(text.size() * 4);
    for (const QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex;
}

// The international number of a phone given as ten national digits or as
// "+" and up to 29 digits; empty when it is neither.
QByteArray InternationalNumber(const QString& phone)
{
    const QByteArray given = phone.toLatin1();
    const bool international = given.startsWith('+');
    const QByteArray digits = international ? given.mid(1) : given;
    if (digits.isEmpty() || static_cast<std::size_t>(digits.size()) > CGsmModem::kMaxPhoneLength || digits[0] < '1'
        || digits[0] > '9' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return international ? given : "+7" + digits;
}

// Copies a field of the listing into a record's string, or leaves it empty
// when it does not fit with its zero byte.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text)
{
    const std::size_t length = text.size() < N ? text.size() : 0;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

bool ParseIndex(std::string_view digits, unsigned* index)
{
    if (digits.empty() || digits.size() > kMaxIndexDigits)
        return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    *index = value;
    return true;
}

} // namespace

CGsmModem::CGsmModem(const T_SERIALTIMEOUTS& timeouts) : timeouts_(timeouts) {}

CGsmModem::~CGsmModem() { ClosePort(); }

void CGsmModem::ClosePort() noexcept
{
    if (!port_.IsOpen())
        return;
    // The port is closed whatever fails before.
    for (std::uint32_t flag : {CSerialPortTimeout::kPurgeAbortReads, CSerialPortTimeout::kPurgeTxClear,
                               CSerialPortTimeout::kPurgeRxClear}) {
        try {
            port_.Purge(flag);
        } catch (const CSerialException&) {
        }
    }
    try {
        port_.Flush();
    } catch (const CSerialException&) {
    }
    port_.Close();
}

bool CGsmModem::Probe(const QString& preferred)
{
    if (!preferred.isEmpty() && CSerialPortTimeout::CanOpen(preferred) && TryPort(preferred))
        return true;
    for (int number = 0; number < kPortCount; ++number) {
        const QString name = QStringLiteral("COM%1").arg(number);
        if (name == preferred || !CSerialPortTimeout::CanOpen(name))
            continue;
        if (TryPort(name))
            return true;
    }
    return false;
}

bool CGsmModem::TryPort(const QString& name)
{
    port_.Open(name);
    port_.GetTimeouts(); // read, then replaced
    port_.SetTimeouts(timeouts_);
    port_.Purge(CSerialPortTimeout::kPurgeRxClear);
    port_.Purge(CSerialPortTimeout::kPurgeTxClear);
    port_.GetMask(); // read; not restored later
    port_.SetMask(CSerialPortTimeout::kEventTxEmpty);
    const std::string_view at = WithZero(kAt);
    const std::size_t written = port_.Write(at.data(), at.size());
    port_.WaitEvent();
    if (written == at.size()) {
        char answer[kShortAnswer + 1];
        const std::size_t got = WithoutZeros(answer, port_.Read(answer, kShortAnswer, EndsWithFinalResult));
        if (got > 0 && HasText(answer, "\r\nOK\r\n") && InitModem()) {
            port_.Purge(CSerialPortTimeout::kPurgeAbortReads);
            port_.Purge(CSerialPortTimeout::kPurgeTxClear);
            port_.Purge(CSerialPortTimeout::kPurgeRxClear);
            portName_ = name;
            timeoutsInARow_ = 0;
            return true;
        }
    }
    port_.Purge(CSerialPortTimeout::kPurgeAbortReads);
    port_.Purge(CSerialPortTimeout::kPurgeTxClear);
    port_.Purge(CSerialPortTimeout::kPurgeRxClear);
    port_.Flush();
    port_.Close();
    return false;
}

bool CGsmModem::EndsWithFinalResult(std::string_view answer)
{
    // The last bytes without their zero bytes: "...\r\n<final>\r\n".
    char tail[kFinalTail];
    std::size_t length = 0;
    for (std::size_t i = answer.size(); i > 0 && length < kFinalTail; --i) {
        if (answer[i - 1] != '\0')
            tail[kFinalTail - 1 - length++] = answer[i - 1];
    }
    const std::string_view last(tail + kFinalTail - length, length);
    if (last.size() < kLineEnd.size() || last.substr(last.size() - kLineEnd.size()) != kLineEnd)
        return false;
    const std::string_view line = last.substr(0, last.size() - kLineEnd.size());
    const std::size_t start = line.rfind('\n');
    if (start == std::string_view::npos && length == kFinalTail)
        return false; // a line longer than any final result code
    return IsFinalLine(start == std::string_view::npos ? line : line.substr(start + 1));
}

CGsmModem::Answer CGsmModem::Ended(std::string_view answer)
{
    // The last final result code in the answer decides.
    Answer ended = Answer::TimedOut;
    std::size_t start = 0;
    while (start < answer.size()) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string_view::npos)
            break;
        std::string_view line = answer.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (IsFinalLine(line))
            ended = line == "OK" ? Answer::Ok : Answer::Error;
        start = end + 1;
    }
    timeoutsInARow_ = ended == Answer::TimedOut ? timeoutsInARow_ + 1 : 0;
    return ended;
}

CGsmModem::Answer CGsmModem::Exchange(std::string_view command, char* answer, std::size_t capacity, std::size_t* got)
{
    port_.Purge(CSerialPortTimeout::kPurgeRxClear);
    port_.Write(command.data(), command.size());
    const std::size_t length = WithoutZeros(answer, port_.Read(answer, capacity, EndsWithFinalResult));
    if (got != nullptr)
        *got = length;
    return Ended(std::string_view(answer, length));
}

bool CGsmModem::Prompted(std::string_view command)
{
    // Indications of new messages may wait in the receive buffer; they would hide the prompt.
    port_.Purge(CSerialPortTimeout::kPurgeRxClear);
    port_.Write(command.data(), command.size());
    const std::size_t got = port_.Read(answer_, kLongAnswer, [](std::string_view received) {
        return received.find(kPrompt) != std::string_view::npos || EndsWithFinalResult(received);
    });
    answer_[got] = '\0';
    if (got >= kPromptSize && std::memcmp(answer_, kPrompt, kPromptSize) == 0) {
        timeoutsInARow_ = 0;
        return true;
    }
    Ended(std::string_view(answer_, got));
    // Should the modem wait for a text all the same, the escape ends that
    // wait, so that the next command is not taken for a message.
    const char escape = kEscape;
    port_.Write(&escape, 1);
    return false;
}

void CGsmModem::DrainAnswer()
{
    for (int read = 0; read < kMaxDrainReads; ++read) {
        const std::size_t got = port_.Read(answer_, kLongAnswer, EndsWithFinalResult);
        if (got < kLongAnswer)
            return;
    }
}

bool CGsmModem::InitModem()
{
    char answer[kShortAnswer + 1];
    Exchange(WithZero(kEchoOff), answer, kShortAnswer); // not examined
    std::size_t got = 0;
    if (Exchange(WithZero(kIndications), answer, kShortAnswer, &got) == Answer::TimedOut || got == 0
        || !HasText(answer, "OK\r\n"))
        return false;
    if (Exchange(WithZero(kTextMode), answer, kShortAnswer, &got) == Answer::TimedOut || got == 0
        || !HasText(answer, "OK\r\n"))
        return false;
    return true;
}

CGsmModem::Answer CGsmModem::List(std::vector<unsigned>& indices, bool* cut)
{
    indices.clear();
    if (cut != nullptr)
        *cut = false;
    const std::string_view command = WithZero(kList);
    port_.Purge(CSerialPortTimeout::kPurgeRxClear);
    port_.Write(command.data(), command.size());
    // The whole listing, a buffer at a time, up to its final result: every
    // message it names is read at its index afterwards anyway, so only the
    // indices are taken from it. One longer than kMaxListing is cut; the
    // rest is read and dropped, and waits for the next listing.
    listingText_.clear();
    bool filled = false;
    for (;;) {
        const std::size_t got = port_.Read(listing_, kLongAnswer, EndsWithFinalResult);
        listingText_.append(listing_, WithoutZeros(listing_, got));
        if (got < kLongAnswer || EndsWithFinalResult(std::string_view(listingText_).substr(
                                     listingText_.size() - std::min<std::size_t>(listingText_.size(), kFinalTail))))
            break;
        if (listingText_.size() >= kMaxListing) {
            filled = true;
            DrainAnswer();
            break;
        }
    }
    const std::string_view listing(listingText_);
    if (filled) {
        timeoutsInARow_ = 0;
        if (listing.find(kEntryTag) == std::string_view::npos)
            return Answer::TimedOut; // that much of something else
        if (cut != nullptr)
            *cut = true;
    } else {
        const Answer ended = Ended(listing);
        if (ended != Answer::Ok || listing.find("OK\r\n") == std::string_view::npos)
            return ended == Answer::Ok ? Answer::Error : ended;
    }
    // A text's line that looks like an entry may name any index, a genuine
    // one among them; each index is read once, and what it holds decides.
    for (std::size_t at = listing.find(kEntryTag); at != std::string_view::npos && indices.size() < kMaxIndices;
         at = listing.find(kEntryTag, at + 1)) {
        const std::size_t digits = at + kEntryTag.size();
        const std::size_t comma = listing.find(',', digits);
        unsigned index = 0;
        if (comma != std::string_view::npos && ParseIndex(listing.substr(digits, comma - digits), &index)
            && std::find(indices.begin(), indices.end(), index) == indices.end())
            indices.push_back(index);
    }
    return Answer::Ok;
}

CGsmModem::Answer CGsmModem::ReadMessage(unsigned index, T_STOREDMESSAGE* message)
{
    constexpr std::string_view kTag = "\r\n+CMGR: ";
    char command[32];
    const int size = std::snprintf(command, sizeof command, kReadFormat, index);
    std::size_t got = 0;
    const Answer ended = Exchange(std::string_view(command, static_cast<std::size_t>(size) + 1), answer_, kLongAnswer, &got);
    if (ended != Answer::Ok)
        return ended;
    // One message, from the start of the answer: "+CMGR: status,fields",
    // the text's first line, and the final "OK" at the end.
    const std::string_view answer(answer_, got);
    const std::size_t headerEnd = answer.find(kLineEnd, kTag.size());
    const std::size_t status = answer.find(',', kTag.size());
    if (!StartsWith(answer, kTag) || headerEnd == std::string_view::npos || status == std::string_view::npos
        || status > headerEnd)
        return Answer::Error;
    const std::size_t body = headerEnd + kLineEnd.size();
    const std::size_t bodyEnd = answer.find('\n', body);
    if (bodyEnd == std::string_view::npos)
        return Answer::Error;
    // The entry a listing would hold, parsed as a listing's entries are.
    std::string entry(kEntryTag);
    entry += std::to_string(index);
    entry += ',';
    entry += answer.substr(kTag.size(), bodyEnd + 1 - kTag.size());
    std::vector<T_SMS> records;
    std::vector<unsigned> indices;
    ParseListing(entry, records, indices);
    if (records.size() != 1)
        return Answer::Error;
    message->index = index;
    message->fields = std::string(answer.substr(status + 1, headerEnd - status - 1));
    message->body = std::string(answer.substr(body, bodyEnd - body));
    message->record = records.front();
    return Answer::Ok;
}

CGsmModem::Answer CGsmModem::Delete(unsigned index)
{
    char command[32];
    const int size = std::snprintf(command, sizeof command, kDeleteFormat, index);
    return Exchange(std::string_view(command, static_cast<std::size_t>(size) + 1), answer_, kLongAnswer);
}

int CGsmModem::ReadAll()
{
    if (!port_.IsOpen())
        return -1;
    std::vector<unsigned> indices;
    if (List(indices) != Answer::Ok)
        return -1;
    // Each message is read at its index before it is deleted: only what the
    // modem showed there goes, whatever lines the texts of others hold. A
    // record is kept once its delete command went out.
    bool read = false;
    for (unsigned index : indices) {
        T_STOREDMESSAGE message;
        if (ReadMessage(index, &message) != Answer::Ok)
            continue;
        messages.push_back(message.record);
        read = true;
        Delete(index);
    }
    return read ? 0 : 1;
}

CGsmModem::Answer CGsmModem::Supervise(T_HEALTH* health)
{
    char answer[kShortAnswer + 1];
    std::size_t got = 0;
    *health = T_HEALTH{};
    Answer ended = Exchange(WithZero(kSignal), answer, kShortAnswer, &got);
    if (ended == Answer::TimedOut)
        return ended;
    const int rssi = ended == Answer::Ok ? NumberAfter(std::string_view(answer, got), "+CSQ:") : -1;
    health->rssi = rssi >= 0 && rssi <= 31 ? rssi : -1; // 99: not known
    ended = Exchange(WithZero(kRegistration), answer, kShortAnswer, &got);
    if (ended == Answer::TimedOut)
        return ended;
    const int registration = ended == Answer::Ok ? NumberAfter(std::string_view(answer, got), "+CREG:", 1) : -1;
    health->registration = registration >= 0 && registration <= 5 ? registration : -1;
    ended = Exchange(WithZero(kSim), answer, kShortAnswer, &got);
    if (ended == Answer::TimedOut)
        return ended;
    const std::string_view said(answer, got);
    const std::string_view state = LineAfter(said, "+CPIN: ");
    if (ended == Answer::Ok && state == "READY")
        health->sim = T_HEALTH::SimReady;
    else if (ended == Answer::Ok && !state.empty())
        health->sim = T_HEALTH::SimPin; // "SIM PIN", "SIM PUK" and the like: a code only a person may enter
    else if (NumberAfter(said, "+CME ERROR:") == 10 || said.find("SIM not inserted") != std::string_view::npos)
        health->sim = T_HEALTH::SimAbsent;
    return Answer::Ok;
}

CGsmModem::Answer CGsmModem::ResetRadio()
{
    const Answer off = Exchange(WithZero(kRadioOff), answer_, kLongAnswer);
    if (off == Answer::TimedOut)
        return off;
    const Answer on = Exchange(WithZero(kRadioOn), answer_, kLongAnswer);
    return on == Answer::Ok && off == Answer::Ok ? Answer::Ok : on == Answer::TimedOut ? on : Answer::Error;
}

void CGsmModem::ParseListing(std::string_view listing, std::vector<T_SMS>& records, std::vector<unsigned>& indices)
{
    constexpr auto npos = std::string_view::npos;
    std::size_t entry = listing.find(kEntryTag);
    while (entry != npos) {
        // Where the search for the next entry starts when this one is skipped.
        std::size_t next = entry + kEntryTag.size();
        // The header line: tag and index, status, address, alpha, stamp. It
        // ends before the next entry begins.
        std::size_t headerEnd = listing.find(kLineEnd, entry);
        if (headerEnd != npos && listing.find(kEntryTag, next) < headerEnd)
            headerEnd = npos;
        const auto within = [&](std::size_t at) { return at != npos && at < headerEnd; };
        const std::size_t afterIndex = headerEnd == npos ? npos : listing.find(',', entry);
        const std::size_t afterStatus = within(afterIndex) ? listing.find(',', afterIndex + 1) : npos;
        const std::size_t address = within(afterStatus) ? afterStatus + 2 : npos; // past the comma and the quote
        const std::size_t afterAddress = address != npos && address <= headerEnd ? listing.find(',', address) : npos;
        const std::size_t afterAlpha = within(afterAddress) && afterAddress > address
                                           ? listing.find(',', afterAddress + 1)
                                           : npos;
        const std::size_t stamp = within(afterAlpha) ? afterAlpha + 2 : npos;
        const std::size_t body = stamp != npos && stamp < headerEnd ? headerEnd + kLineEnd.size() : npos;
        const std::size_t bodyEnd = body != npos ? listing.find('\n', body) : npos;
        unsigned index = 0;
        if (bodyEnd != npos && ParseIndex(listing.substr(entry + kEntryTag.size(), afterIndex - entry - kEntryTag.size()), &index)) {
            T_SMS record;
            // The closing quotes are left out; the body keeps the CR before its LF.
            CopyField(record.sender, listing.substr(address, afterAddress - address - 1));
            CopyField(record.stamp, listing.substr(stamp, headerEnd - stamp - 1));
            CopyField(record.text, listing.substr(body, bodyEnd - body));
            records.push_back(record);
            indices.push_back(index);
            next = bodyEnd;
        }
        entry = listing.find(kEntryTag, next);
    }
}


bool CGsmModem::SendSms(const QString& phone, std::span<const std::uint8_t, kPayloadSize> payload)
{
    if (!port_.IsOpen())
        return false;
    // The register keeps ten digits; anything else would end up inside the command.
    const QByteArray digits = phone.toLatin1();
    if (digits.isEmpty() || static_cast<std::size_t>(digits.size()) > kMaxPhoneLength || digits[0] < '1'
        || digits[0] > '9')
        return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;

    char command[kLongAnswer + 1];
    const int size = std::snprintf(command, sizeof command, kSendFormat, ("+7" + digits).constData());
    if (!Prompted(std::string_view(command, static_cast<std::size_t>(size))))
        return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[2 * kPayloadSize + 1];
    for (std::size_t i = 0; i < kPayloadSize; ++i) {
        text[2 * i] = kHex[payload[i] >> 4];
        text[2 * i + 1] = kHex[payload[i] & 0x0F];
    }
    text[2 * kPayloadSize] = kCtrlZ;
    port_.Write(text, sizeof text);
    // The modem's verdict is read to its end, not examined.
    Ended(std::string_view(answer_, WithoutZeros(answer_, port_.Read(answer_, kLongAnswer, EndsWithFinalResult))));
    return true;
}

bool CGsmModem::CanSendText(const QString& phone, const QString& text)
{
    return !InternationalNumber(phone).isEmpty() && !text.isEmpty() && text.size() <= kMaxUcs2Text;
}

bool CGsmModem::SendTextSms(const QString& phone, const QString& text)
{
    if (!port_.IsOpen() || !CanSendText(phone, text))
        return false;
    // What the modem had is put back afterwards, so that the texts of
    // listings stay in the character set the reports are read in.
    std::size_t got = 0;
    QByteArray charset = kDefaultCharset;
    if (Exchange(WithZero(kAskCharset), answer_, kShortAnswer, &got) == Answer::Ok) {
        const std::string_view said = LineAfter(std::string_view(answer_, got), "+CSCS: ");
        if (said.size() > 2 && said.size() < 16 && said.front() == '"' && said.back() == '"')
            charset = QByteArray(said.data() + 1, static_cast<qsizetype>(said.size() - 2));
    }
    QByteArray parameters = kDefaultParameters;
    if (Exchange(WithZero(kAskParameters), answer_, kShortAnswer, &got) == Answer::Ok) {
        const std::string_view said = LineAfter(std::string_view(answer_, got), "+CSMP: ");
        if (!said.empty() && said.size() < 32
            && std::all_of(said.begin(), said.end(), [](char c) { return (c >= '0' && c <= '9') || c == ','; }))
            parameters = QByteArray(said.data(), static_cast<qsizetype>(said.size()));
    }
    bool sent = false;
    if (Exchange(WithZero(kUcs2Charset), answer_, kShortAnswer) == Answer::Ok) {
        if (Exchange(WithZero(kUcs2Parameters), answer_, kShortAnswer) == Answer::Ok)
            sent = SendUcs2(InternationalNumber(phone), text);
        const QByteArray restore = "AT+CSMP=" + parameters + '\r';
        Exchange(std::string_view(restore.constData(), static_cast<std::size_t>(restore.size()) + 1), answer_,
                 kShortAnswer);
    }
    const QByteArray restore = "AT+CSCS=\"" + charset + "\"\r";
    Exchange(std::string_view(restore.constData(), static_cast<std::size_t>(restore.size()) + 1), answer_,
             kShortAnswer);
    return sent;
}

bool CGsmModem::SendUcs2(const QByteArray& number, const QString& text)
{
    // In UCS2 the number is written as UCS2 too.
    const QByteArray command = "AT+CMGS=\"" + Ucs2Hex(QString::fromLatin1(number)) + "\"\r";
    if (!Prompted(std::string_view(command.constData(), static_cast<std::size_t>(command.size()))))
        return false;
    const QByteArray body = Ucs2Hex(text) + kCtrlZ;
    port_.Write(body.constData(), static_cast<std::size_t>(body.size()));
    std::size_t got = WithoutZeros(answer_, port_.Read(answer_, kLongAnswer, EndsWithFinalResult));
    const std::string_view answer(answer_, got);
    return Ended(answer) == Answer::Ok && answer.find("+CMGS:") != std::string_view::npos;
}
