/*
 * Emulates a GSM modem behind a byte stream. Feed takes raw line bytes and splits them into
 * command lines ended by a carriage return. Execute sends each line to the list, read, delete,
 * send or supervision handler, and the replies are joined into one answer. AT+CMGS switches Feed
 * into text mode until Ctrl-Z or Escape. Receive and Store fill the message store from the owner's
 * side, and the AT+CMG commands read and delete from it. Every public method takes the one mutex,
 * private helpers assume it is held, and the set faults are checked at each step to drop, change
 * or cut replies.
 */
#include "sim/modem_emulator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

constexpr char kOk[] = "\r\nOK\r\n";
constexpr char kError[] = "\r\nERROR\r\n";
// +CMS ERROR 321: no message at that index.
constexpr char kInvalidIndex[] = "\r\n+CMS ERROR: 321\r\n";
constexpr char kPrompt[] = "\r\n> ";
// Ctrl-Z ends the text after AT+CMGS and sends it; kEscape ends it without sending.
constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;

// Commands are matched without regard to case by upper-casing a copy; toupper gets an unsigned
// char because a negative char value is undefined for it.
std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// True when start is empty; substr clips to the text, so a shorter text simply compares unequal.
bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The text between the first pair of quotes, or the whole text without them.
std::string Unquote(std::string_view text)
{
    const std::size_t open = text.find('"');
    if (open == std::string_view::npos)
        return std::string(text);
    const std::size_t close = text.find('"', open + 1);
    // With no closing quote, everything after the opening quote is taken, because npos as a length
    // reaches the end: "GSM yields GSM.
    return std::string(text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
}

// Up to `count` unsigned decimal numbers separated by commas; false on anything else.
bool ParseNumbers(std::string_view text, std::vector<unsigned>& numbers, std::size_t count)
{
    numbers.clear();
    std::size_t at = 0;
    // Each field ends at the next comma or at the end, and reaching the end returns true. A text
    // with more than count fields leaves the loop and fails. For example, "17,167,0,0" with count
    // 4 gives 17, 167, 0 and 0, while "1,2," fails on its empty last field.
    while (at <= text.size() && numbers.size() < count) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view field = text.substr(at, comma - at);
        // At most nine digits keeps the value below one billion, so stoul never throws for range.
        if (field.empty() || field.size() > 9 || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        numbers.push_back(static_cast<unsigned>(std::stoul(std::string(field))));
        at = comma + 1;
        if (comma == text.size())
            return true;
    }
    return false;
}

// Printable form of a text for one line of a report.
std::string Escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (byte < 0x20 || byte == 0x7F) {
            // A control byte such as Ctrl-Z becomes the four characters \x1A; eight bytes hold
            // that and the terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else
            out += c;
    }
    return out;
}

// A text given as four hexadecimal digits per UTF-16 unit, in UTF-8; false
// when it is not that.
bool DecodeUcs2(std::string_view hex, std::string* text)
{
    // Each unit is four hex digits, so a length that is not a multiple of four is rejected before
    // any digit is read.
    if (hex.size() % 4 != 0)
        return false;
    std::vector<unsigned> units;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        unsigned unit = 0;
        for (std::size_t j = i; j < i + 4; ++j) {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[j])));
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        units.push_back(unit);
    }
    // The output is cleared only after every unit is parsed, so hex may view the very string that
    // text points to, as AT+CMGS does with the number.
    text->clear();
    for (std::size_t i = 0; i < units.size(); ++i) {
        unsigned code = units[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as four UTF-8 bytes.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        // Each code point is encoded in one to four bytes by its size: 0041 gives A, and 00E9
        // gives the two bytes C3 A9.
        if (code < 0x80) {
            *text += static_cast<char>(code);
        } else if (code < 0x800) {
            *text += static_cast<char>(0xC0 | (code >> 6));
            *text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *text += static_cast<char>(0xE0 | (code >> 12));
            *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *text += static_cast<char>(0xF0 | (code >> 18));
            *text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return true;
}

} // namespace

// capacity is the highest index Store may hand out; zero makes every arrival report a full store.
CModemEmulator::CModemEmulator(std::size_t capacity) : capacity_(capacity) {}

// Handles bytes one at a time against the state left by the previous call, so a command or a
// message text may be split across calls; the answer holds echo and replies in byte order.
CModemEmulator::T_ANSWER CModemEmulator::Feed(std::string_view bytes)
{
    std::lock_guard lock(mutex_);
    // Only the last kMaxReceived bytes of a large chunk are appended and the front is then
    // trimmed, so the record never grows past twice kMaxReceived.
    received_.append(bytes.substr(bytes.size() - std::min(bytes.size(), kMaxReceived)));
    if (received_.size() > kMaxReceived)
        received_.erase(0, received_.size() - kMaxReceived);
    T_ANSWER answer;
    for (char c : bytes) {
        // In text mode every byte, line ends included, belongs to the message until Ctrl-Z or
        // Escape.
        if (mode_ == Mode::Text) {
            if (echo_ && !faults_.silent)
                answer.bytes += c;
            if (c == kCtrlZ) {
                mode_ = Mode::Command;
                // raw keeps the text as typed; text is replaced by the decoded form when UCS2 is
                // on.
                T_SENTSMS sent{number_, text_, ucs2_, text_};
                // A text that does not decode is neither recorded nor given a reference, yet
                // command mode is already restored.
                if (ucs2_ && !DecodeUcs2(text_, &sent.text)) {
                    if (!faults_.silent)
                        answer.bytes += "\r\n+CMS ERROR: 304\r\n"; // not UCS2 text
                    continue;
                }
                sent_.push_back(sent);
                if (sentHook_)
                    sentHook_(sent);
                Event("sent " + number_ + " " + Escaped(text_));
                // The counter wraps modulo 256 before it is printed, so references run 1 to 255
                // and then 0.
                reference_ = (reference_ + 1) % 256;
                if (!faults_.silent)
                    answer.bytes += "\r\n+CMGS: " + std::to_string(reference_) + "\r\n" + kOk;
            } else if (c == kEscape) {
                mode_ = Mode::Command;
                if (!faults_.silent)
                    answer.bytes += kOk;
            } else if (text_.size() < kMaxText) {
                text_ += c;
            }
            continue;
        }
        // Zero bytes and line feeds between commands are not part of them.
        if (c == '\0' || c == '\n')
            continue;
        // The echo goes out before the carriage return runs the command, so the reply follows the
        // echoed line.
        if (echo_ && !faults_.silent)
            answer.bytes += c;
        if (c != '\r') {
            if (line_.size() < kMaxCommand)
                line_ += c;
            continue;
        }
        // Moving leaves line_ in an unspecified state, so it is cleared explicitly before the next
        // byte is added.
        const std::string line = std::move(line_);
        line_.clear();
        answer.bytes += Execute(line, &answer.hangUp);
        // After a hang-up, the remaining bytes of this call are dropped unseen.
        if (answer.hangUp)
            break;
    }
    return answer;
}

// Returns the reply to one command line and may set hangUp. Checks run in a fixed order: the
// hang-up fault, silence, the error faults, then the commands by prefix, with ERROR for anything
// unknown.
std::string CModemEmulator::Execute(const std::string& line, bool* hangUp)
{
    // Whatever comes before "AT" is noise.
    const std::string upper = Upper(line);
    // AT is searched for in the upper-cased line, and the same offset cuts the original, so
    // AT+CMGS keeps the case of the number; a line without AT gets no reply at all, not ERROR.
    const std::size_t start = upper.find("AT");
    if (start == std::string::npos)
        return {};
    const std::string command = upper.substr(start);
    const std::string original = line.substr(start);
    // When the record is full, the older half is dropped at once, so it holds between
    // kMaxCommands/2 and kMaxCommands lines and trimming is rare.
    if (commands_.size() == kMaxCommands)
        commands_.erase(commands_.begin(), commands_.begin() + kMaxCommands / 2);
    commands_.push_back(original);
    Event("command " + Escaped(original));

    // The hang-up fault is checked before silence, so it fires even on a silent modem, after the
    // command has been recorded.
    if (!faults_.hangUpOn.empty() && StartsWith(command, Upper(faults_.hangUpOn))) {
        *hangUp = true;
        return {};
    }
    if (faults_.silent)
        return {};
    // Error faults match by prefix without regard to case: "at+cnmi" fails AT+CNMI=2,1,0,0,0.
    for (const std::string& failing : faults_.errorCommands) {
        if (!failing.empty() && StartsWith(command, Upper(failing)))
            return kError;
    }

    std::vector<unsigned> numbers;
    if (command == "AT")
        return kOk;
    // Because matching is by prefix, forms such as AT+CSQ=1 also go to Supervision, which answers
    // them with ERROR.
    if (StartsWith(command, "AT+CSQ") || StartsWith(command, "AT+CREG") || StartsWith(command, "AT+CPIN")
        || StartsWith(command, "AT+CFUN"))
        return Supervision(command);
    if (command == "AT+CSCS?")
        return "\r\n+CSCS: \"" + charset_ + "\"\r\n" + kOk;
    if (StartsWith(command, "AT+CSCS=")) {
        // The value comes from the upper-cased command, so "ucs2" is accepted and kept as UCS2.
        const std::string charset = Unquote(std::string_view(command).substr(8));
        if (charset != "GSM" && charset != "IRA" && charset != "UCS2")
            return kError;
        charset_ = charset;
        return kOk;
    }
    if (command == "AT+CSMP?")
        return "\r\n+CSMP: " + parameters_ + "\r\n" + kOk;
    if (StartsWith(command, "AT+CSMP=")) {
        // Exactly four numbers are needed, and the last is the data coding scheme: 8 or 24 turns
        // UCS2 sending on (the value & 0x0C gives 8), while 0 or 4 turns it off.
        if (!ParseNumbers(std::string_view(command).substr(8), numbers, 4) || numbers.size() != 4)
            return kError;
        // The text after the equals sign is kept as typed, for the query to return.
        parameters_ = command.substr(8);
        ucs2_ = (numbers[3] & 0x0C) == 0x08; // the data coding scheme's alphabet bits: UCS2
        return kOk;
    }
    // A bare ATE counts as ATE1.
    if (command == "ATE0" || command == "ATE1" || command == "ATE") {
        echo_ = command == "ATE1" || command == "ATE";
        return kOk;
    }
    // The five AT+CNMI values are checked only for form and change nothing.
    if (StartsWith(command, "AT+CNMI="))
        return ParseNumbers(std::string_view(command).substr(8), numbers, 5) ? kOk : kError;
    if (StartsWith(command, "AT+CMGF=")) {
        const std::string value = command.substr(8);
        if (value != "0" && value != "1")
            return kError;
        textMode_ = value == "1";
        return kOk;
    }
    // The message store is on the SIM.
    if (StartsWith(command, "AT+CMG") && !StartsWith(command, "AT+CMGF") && radio_.sim != T_MODEMRADIO::SimReady)
        return radio_.sim == T_MODEMRADIO::SimPin ? "\r\n+CMS ERROR: 311\r\n" : "\r\n+CMS ERROR: 310\r\n";
    if (StartsWith(command, "AT+CMGR=")) {
        // A count of one makes ParseNumbers reject AT+CMGR=1,2.
        if (!textMode_ || !ParseNumbers(std::string_view(command).substr(8), numbers, 1))
            return kError;
        return ReadOne(numbers[0]);
    }
    if (StartsWith(command, "AT+CMGL")) {
        if (!textMode_)
            return kError;
        // Without arguments, AT+CMGL lists unread messages; otherwise the status is taken from
        // between quotes after an equals sign, as in AT+CMGL="ALL".
        const std::string status = command.size() > 7 ? Unquote(std::string_view(command).substr(7)) : "REC UNREAD";
        if (command.size() > 7 && command[7] != '=')
            return kError;
        return List(status);
    }
    if (StartsWith(command, "AT+CMGDA="))
        return DeleteAll(Unquote(std::string_view(command).substr(9)));
    if (StartsWith(command, "AT+CMGD=")) {
        if (!ParseNumbers(std::string_view(command).substr(8), numbers, 2))
            return kError;
        // A missing flag counts as 0, which deletes that one index.
        return Delete(numbers[0], numbers.size() > 1 ? numbers[1] : 0);
    }
    if (StartsWith(command, "AT+CMGS=")) {
        if (!textMode_)
            return kError;
        // The number comes from the original line so its letters keep their case; in UCS2 it is
        // decoded from hex in place.
        number_ = Unquote(std::string_view(original).substr(8));
        if (charset_ == "UCS2" && !DecodeUcs2(number_, &number_))
            return kError;
        text_.clear();
        mode_ = Mode::Text;
        return kPrompt;
    }
    return kError;
}

// Lists the messages that match status in index order and marks each listed one read, so a second
// AT+CMGL="REC UNREAD" finds nothing. The STO statuses are accepted but match nothing, since the
// store holds only received messages.
std::string CModemEmulator::List(const std::string& status)
{
    const bool all = status == "ALL";
    if (!all && status != "REC UNREAD" && status != "REC READ" && status != "STO UNSENT" && status != "STO SENT")
        return kError;
    std::vector<T_STOREDSMS*> listed;
    for (T_STOREDSMS& sms : store_) {
        if (all || (status == "REC UNREAD" && !sms.read) || (status == "REC READ" && sms.read))
            listed.push_back(&sms);
    }
    // store_ keeps arrival order and indexes are reused, so sorting is needed for ascending
    // output.
    std::sort(listed.begin(), listed.end(), [](auto* a, auto* b) { return a->index < b->index; });
    std::string out = "\r\n";
    for (T_STOREDSMS* sms : listed) {
        out += "+CMGL: " + std::to_string(sms->index) + ",\"" + (sms->read ? "REC READ" : "REC UNREAD") + "\",\""
               + Shown(sms->sender) + "\",\"\",\"" + sms->stamp + "\"\r\n" + Shown(sms->text) + "\r\n";
        sms->read = true;
    }
    // For an empty listing the leading blank line already comes before OK, so the reply equals
    // kOk; otherwise kOk adds a blank line after the last message.
    if (!faults_.listingWithoutOk)
        out += listed.empty() ? "OK\r\n" : kOk;
    // The zero bytes are inserted after the listing is built, so every line feed gets one,
    // including those inside message texts.
    if (faults_.zeroBytes) {
        std::string spaced;
        for (char c : out) {
            spaced += c;
            if (c == '\n')
                spaced += '\0';
        }
        out.swap(spaced);
    }
    // The message arrives after the listing text is complete, so it shows only in the next
    // listing, and it may queue a +CMTI line.
    if (!faults_.arriveAfterList.empty()) {
        const std::string text = std::move(faults_.arriveAfterList.front());
        faults_.arriveAfterList.pop_front();
        Store(text, kDefaultSender, {});
    }
    return out;
}

// Reading marks a message read as listing does; an unknown index answers +CMS ERROR 321 rather
// than ERROR.
std::string CModemEmulator::ReadOne(unsigned index)
{
    const auto it = std::find_if(store_.begin(), store_.end(), [&](const auto& s) { return s.index == index; });
    if (it == store_.end())
        return kInvalidIndex;
    const std::string out = std::string("\r\n+CMGR: \"") + (it->read ? "REC READ" : "REC UNREAD") + "\",\""
                            + Shown(it->sender) + "\",\"\",\"" + it->stamp + "\"\r\n" + Shown(it->text) + "\r\n" + kOk;
    it->read = true;
    return out;
}

// Returns the text unchanged in GSM and IRA; in UCS2 each byte becomes four hex digits, so "Hi"
// becomes 00480069.
std::string CModemEmulator::Shown(const std::string& text) const
{
    if (charset_ != "UCS2")
        return text;
    // Each byte as one UTF-16 unit: the emulator's texts are single-byte.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        hex += "00";
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

// Answers the radio queries from radio_ and radioOn_; any other form of these commands, such as
// AT+CREG=1, gets ERROR.
std::string CModemEmulator::Supervision(const std::string& command)
{
    if (command == "AT+CSQ")
        return "\r\n+CSQ: " + std::to_string(radioOn_ ? radio_.rssi : 99) + ",99\r\n" + kOk;
    if (command == "AT+CREG?") {
        // Registration reads 0 whenever the radio is off or the SIM is not ready, so roaming with
        // a PIN pending gives +CREG: 0,0.
        const int state = !radioOn_ || radio_.sim != T_MODEMRADIO::SimReady ? 0 : static_cast<int>(radio_.network);
        return "\r\n+CREG: 0," + std::to_string(state) + "\r\n" + kOk;
    }
    if (command == "AT+CPIN?") {
        // An absent SIM gets only a CME error, with no OK.
        if (radio_.sim == T_MODEMRADIO::SimAbsent)
            return "\r\n+CME ERROR: 10\r\n";
        return std::string("\r\n+CPIN: ") + (radio_.sim == T_MODEMRADIO::SimPin ? "SIM PIN" : "READY") + "\r\n" + kOk;
    }
    if (command == "AT+CFUN?")
        return std::string("\r\n+CFUN: ") + (radioOn_ ? "1" : "0") + "\r\n" + kOk;
    // Both 0 and 4 switch the radio off; a reset is counted only on the change from on to off, so
    // repeating AT+CFUN=0 counts once.
    if (command == "AT+CFUN=0" || command == "AT+CFUN=4") {
        if (radioOn_)
            ++radioResets_;
        radioOn_ = false;
        Event("radio off");
        return kOk;
    }
    if (command == "AT+CFUN=1") {
        radioOn_ = true;
        Event("radio on");
        return kOk;
    }
    return kError;
}

// Handles AT+CMGD: flag 0 removes the one index, and flags 1 to 4 pass to the bulk deletes.
std::string CModemEmulator::Delete(unsigned index, unsigned flag)
{
    if (flag > 4)
        return kError;
    if (flag == 0) {
        const auto it = std::find_if(store_.begin(), store_.end(), [&](const auto& s) { return s.index == index; });
        if (it == store_.end())
            return kInvalidIndex;
        store_.erase(it);
        Event("deleted " + std::to_string(index));
        return kOk;
    }
    // 1 read ones; 2 and 3 also sent and unsent ones, which this store never holds; 4 all.
    return DeleteAll(flag == 4 ? "DEL ALL" : "DEL READ");
}

// Picks a test by kind, then erases and reports every message that passes it; the lambdas capture
// nothing, so they convert to the plain function pointer.
std::string CModemEmulator::DeleteAll(const std::string& kind)
{
    bool (*which)(const T_STOREDSMS&) = nullptr;
    if (kind == "DEL ALL" || kind == "DEL INBOX")
        which = [](const T_STOREDSMS&) { return true; };
    else if (kind == "DEL READ")
        which = [](const T_STOREDSMS& s) { return s.read; };
    else if (kind == "DEL UNREAD")
        which = [](const T_STOREDSMS& s) { return !s.read; };
    else if (kind == "DEL SENT" || kind == "DEL UNSENT")
        which = [](const T_STOREDSMS&) { return false; };
    else
        return kError;
    // erase returns the next element, so the iterator advances only when nothing was removed.
    for (auto it = store_.begin(); it != store_.end();) {
        if (which(*it)) {
            Event("deleted " + std::to_string(it->index));
            it = store_.erase(it);
        } else {
            ++it;
        }
    }
    return kOk;
}

// Locks and stores; List calls Store directly because it already holds the lock, and a std::mutex
// must not be locked twice by one thread.
unsigned CModemEmulator::Receive(std::string_view text, std::string_view sender, std::string_view stamp)
{
    std::lock_guard lock(mutex_);
    return Store(text, sender, stamp);
}

// Gives the lowest free index, such as 3 when 1, 2 and 4 are taken, so deleted indexes are reused
// first. It returns 0 and stores nothing when all capacity indexes are in use.
unsigned CModemEmulator::Store(std::string_view text, std::string_view sender, std::string_view stamp)
{
    // The lowest free index, from 1.
    unsigned index = 1;
    for (; index <= capacity_; ++index) {
        if (std::none_of(store_.begin(), store_.end(), [&](const auto& s) { return s.index == index; }))
            break;
    }
    if (index > capacity_) {
        Event("full");
        return 0;
    }
    T_STOREDSMS sms;
    sms.index = index;
    sms.sender = std::string(sender);
    sms.stamp = stamp.empty() ? StampNow() : std::string(stamp);
    // The text is cut to kMaxText, like typed message text.
    sms.text = std::string(text.substr(0, kMaxText));
    Event("stored " + std::to_string(index) + " " + sms.sender + " " + Escaped(sms.text));
    store_.push_back(std::move(sms));
    // The +CMTI line waits in unsolicited_ for TakeUnsolicited; the hook only signals, and it runs
    // with the mutex held.
    if (faults_.unsolicited) {
        unsolicited_ += "\r\n+CMTI: \"SM\"," + std::to_string(index) + "\r\n";
        if (unsolicitedHook_)
            unsolicitedHook_();
    }
    return index;
}

// Empties the store only, so indexes start again at 1.
void CModemEmulator::Clear()
{
    std::lock_guard lock(mutex_);
    store_.clear();
}

// Returns a copy sorted by index, since store_ keeps arrival order.
std::vector<T_STOREDSMS> CModemEmulator::Stored() const
{
    std::lock_guard lock(mutex_);
    std::vector<T_STOREDSMS> stored = store_;
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return stored;
}

std::vector<T_SENTSMS> CModemEmulator::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> CModemEmulator::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::string CModemEmulator::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

bool CModemEmulator::EchoOn() const
{
    std::lock_guard lock(mutex_);
    return echo_;
}

void CModemEmulator::SetRadio(T_MODEMRADIO radio)
{
    std::lock_guard lock(mutex_);
    radio_ = std::move(radio);
}

T_MODEMRADIO CModemEmulator::Radio() const
{
    std::lock_guard lock(mutex_);
    return radio_;
}

int CModemEmulator::RadioResets() const
{
    std::lock_guard lock(mutex_);
    return radioResets_;
}

// Restores the session settings a power cycle would and drops a half-typed command; a text being
// typed after AT+CMGS is abandoned by leaving text mode. The store, sent record, faults, radio
// settings and reset count are kept.
void CModemEmulator::PowerOn()
{
    std::lock_guard lock(mutex_);
    mode_ = Mode::Command;
    echo_ = true;
    textMode_ = false;
    ucs2_ = false;
    charset_ = "GSM";
    parameters_ = "17,167,0,0";
    radioOn_ = true;
    line_.clear();
}

void CModemEmulator::SetFaults(T_MODEMFAULTS faults)
{
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

T_MODEMFAULTS CModemEmulator::Faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

// Swapping hands out everything queued and leaves the queue empty, so each line is delivered once.
std::string CModemEmulator::TakeUnsolicited()
{
    std::lock_guard lock(mutex_);
    std::string out;
    out.swap(unsolicited_);
    return out;
}

void CModemEmulator::SetUnsolicitedHook(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    unsolicitedHook_ = std::move(hook);
}

void CModemEmulator::SetEventHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(mutex_);
    eventHook_ = std::move(hook);
}

void CModemEmulator::SetSentHook(std::function<void(const T_SENTSMS&)> hook)
{
    std::lock_guard lock(mutex_);
    sentHook_ = std::move(hook);
}

void CModemEmulator::Event(const std::string& line) const
{
    if (eventHook_)
        eventHook_(line);
}

// Formats local time as yy/MM/dd,hh:mm:ss followed by the zone; tm_year counts from 1900, so % 100
// yields two digits.
std::string CModemEmulator::StampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The zone in quarters of an hour, with its sign.
    const int quarters = static_cast<int>(local.tm_gmtoff / 900) % 100;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d,%02d:%02d:%02d%c%02d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, quarters < 0 ? '-' : '+',
                  quarters < 0 ? -quarters : quarters);
    return stamp;
}
