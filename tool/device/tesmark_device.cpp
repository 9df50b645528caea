#include "tool/device/tesmark_device.h"

#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"
#include "tool/device/device_view.h"
#include "tool/device/setting_fields.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<int, 6> kTiltSliders = {IDC_TILT1_LOWER, IDC_TILT1_UPPER, IDC_TILT2_LOWER,
                                             IDC_TILT2_UPPER, IDC_TILT3_LOWER, IDC_TILT3_UPPER};
constexpr std::array<int, 4> kTemperatureSliders = {IDC_TEMP1_LOWER, IDC_TEMP1_UPPER, IDC_TEMP2_LOWER,
                                                    IDC_TEMP2_UPPER};

// The limit texts and the slider each one follows.
struct T_LIMITTEXT
{
    int labelId;
    int sliderId;
};
constexpr std::array<T_LIMITTEXT, 4> kLimitTexts = {{{IDC_TEMP1_LOWER_TEXT, IDC_TEMP1_LOWER},
                                                     {IDC_TEMP1_UPPER_TEXT, IDC_TEMP1_UPPER},
                                                     {IDC_TEMP2_LOWER_TEXT, IDC_TEMP2_LOWER},
                                                     {IDC_TEMP2_UPPER_TEXT, IDC_TEMP2_UPPER}}};

// Disconnected display: every marker at 996 (clamped into each slider's
// range), the thumbs at the widest limits, light in the middle.
constexpr int kDisconnectedMarker = 996;
constexpr int kDisconnectedLightMarker = 4096;
constexpr int kDisconnectedLightPosition = 2048;

constexpr std::uint8_t kEmptyByte0 = 0x00;
constexpr std::uint8_t kEmptyByteF = 0xFF;

bool Absent(std::uint8_t b) { return b == kEmptyByte0 || b == kEmptyByteF; }

// Bytes where the edited settings differ from those they were made over,
// put over another settings block.
T_SETTINGS Merged(const T_SETTINGS& onto, const T_SETTINGS& base, const T_SETTINGS& edited)
{
    T_SETTINGS result = onto;
    auto* out = reinterpret_cast<std::uint8_t*>(&result);
    const auto* from = reinterpret_cast<const std::uint8_t*>(&base);
    const auto* to = reinterpret_cast<const std::uint8_t*>(&edited);
    for (std::size_t n = 0; n < sizeof(T_SETTINGS); ++n)
        if (from[n] != to[n])
            out[n] = to[n];
    return result;
}

bool SameBytes(const T_SETTINGS& a, const T_SETTINGS& b)
{
    return std::memcmp(&a, &b, sizeof(T_SETTINGS)) == 0;
}

const QString& DisconnectedText()
{
    static const QString text = QStringLiteral("Устройство не подключено");
    return text;
}

// Bits of a mask from the boxes of a table; bits the table does not cover
// keep what the controller holds.
template <std::size_t N>
void TakeBits(T_NUMBER16& mask, const std::array<int, N>& boxes, const CDeviceView& view)
{
    std::uint16_t value = mask.Get();
    for (std::size_t bit = 0; bit < N; ++bit) {
        const auto flag = static_cast<std::uint16_t>(1u << bit);
        value = view.Checked(boxes[bit]) ? (value | flag) : (value & ~flag);
    }
    mask.Set(value);
}

template <std::size_t N>
void ShowBits(const T_NUMBER16& mask, const std::array<int, N>& boxes, CDeviceView& view)
{
    for (std::size_t bit = 0; bit < N; ++bit)
        view.SetChecked(boxes[bit], (mask.Get() >> bit) & 1);
}

} // namespace

CTesmarkDevice::CTesmarkDevice(CDeviceView& view, const CClock& clock) : view_(view), clock_(clock) {}

bool CTesmarkDevice::OpenPort()
{
    portReady = OpenFromSettings(master);
    // Whatever the image holds belongs to the controller that was on the
    // line before, if any: the cable may have moved to another one.
    settingsLoaded = false;
    if (portReady) {
        refusedLine_.reset();
        reportedFailure_.clear();
        return true;
    }
    MarkFailed();
    ReportOpenFailure();
    return false;
}

void CTesmarkDevice::ReportOpenFailure()
{
    const CLocalModbus::T_OPENFAILURE failure = master.LastOpenFailure();
    if (failure.step != CLocalModbus::EOpenStep::kLine) {
        // The device itself: missing, held by another program, or not ours
        // to open. The status line says which; what the installer must do
        // outside the tool is said once.
        const T_PORTFAILURE text = PortFailureText(master.portName, failure.error);
        view_.ShowStatus(text.status, false);
        if (!text.report.isEmpty() && reportedFailure_ != text.report)
            view_.ReportPortFailure(text.report);
        reportedFailure_ = text.report;
        return;
    }
    // Settings the port refuses would keep it closed for good without a word.
    view_.ShowStatus(QStringLiteral("Порт %1 не открыт").arg(master.portName), false);
    const T_LINEKEY line{master.portName, master.baudRate, master.dataBits, master.parity};
    if (refusedLine_ == line)
        return;
    refusedLine_ = line;
    view_.ReportPortRefused(LineRefusedText(master.portName, master.baudRate, master.dataBits, master.parity,
                                            failure.error));
}

bool CTesmarkDevice::ClosePort()
{
    if (master.IsOpen() && !master.Close())
        return false;
    portReady = false;
    settingsLoaded = false;
    return true;
}

bool CTesmarkDevice::LoadSettingsNow()
{
    if (settingsLoaded)
        return true;
    if (!portReady && !OpenPort())
        return false;
    settingsLoaded = ReadSettings();
    return settingsLoaded;
}

void CTesmarkDevice::MarkRead()
{
    lastReadTime = clock_.Now();
    if (stale) {
        stale = false;
        view_.ShowStale(false, lastReadTime);
    }
}

void CTesmarkDevice::MarkFailed()
{
    if (lastReadTime == 0 || stale)
        return;
    stale = true;
    view_.ShowStale(true, lastReadTime);
}

void CTesmarkDevice::PollStatus()
{
    if (!portReady && !OpenPort())
        return;
    if (!settingsLoaded) {
        settingsLoaded = ReadSettings();
        if (settingsLoaded)
            view_.StartPoll(kFastPollMs);
        return;
    }

    std::vector<std::uint16_t> values;
    if (master.ReadInputRegisters(CRegisterImage::kStatusRegisters, values) != MB_OK) {
        settingsLoaded = false;
        view_.StartPoll(kSlowPollMs);
        MarkFailed();
        return;
    }
    image.StoreStatus(values);
    MarkRead();

    const T_STATUS& s = image.status;
    const int tilts[] = {s.tiltX.Get(), s.tiltY.Get(), s.tiltZ.Get()};
    for (int axis = 0; axis < 3; ++axis) {
        view_.SetCurrentValue(kTiltSliders[2 * axis + 1], kTiltScale - tilts[axis]);
        view_.SetCurrentValue(kTiltSliders[2 * axis], kTiltScale - tilts[axis]);
    }
    view_.SetCurrentValue(IDC_LIGHT, kTiltScale - s.light.Get());
    view_.SetCurrentValue(IDC_TEMP1_LOWER, kTemperatureScale - s.temperature1.Get());
    view_.SetCurrentValue(IDC_TEMP1_UPPER, kTemperatureScale - s.temperature1.Get());
    ShowTemperature(IDC_TEMP1_TEXT, s.temperature1.Get());
    view_.SetCurrentValue(IDC_TEMP2_LOWER, kTemperatureScale - s.temperature2.Get());
    view_.SetCurrentValue(IDC_TEMP2_UPPER, kTemperatureScale - s.temperature2.Get());
    ShowTemperature(IDC_TEMP2_TEXT, s.temperature2.Get());
    for (std::size_t n = 0; n < kStatePictures.size(); ++n)
        view_.SetStatePicture(kStatePictures[n], (s.inputState.Get() >> n) & 1);
    view_.SetText(IDC_LAST_KEY, LastKeyText(s.lastKey));
}

bool CTesmarkDevice::ReadSettings()
{
    std::vector<std::uint16_t> values;
    if (master.ReadHoldingRegisters(CRegisterImage::kBlockRegisters, 0, values) != MB_OK) {
        view_.ShowStatus(blinkFlag ? DisconnectedText() : DisconnectedText() + QStringLiteral(" ..."), false);
        blinkFlag = !blinkFlag;
        ClosePort();
        MarkFailed();
        return false;
    }
    CRegisterImage read;
    read.StoreHolding(0, values);
    if (master.ReadHoldingRegisters(CRegisterImage::kBlockRegisters, CRegisterImage::kBlockRegisters, values) != MB_OK) {
        MarkFailed();
        return false;
    }
    read.StoreHolding(CRegisterImage::kBlockRegisters, values);
    MarkRead();
    TakeRead(read.settings);
    return true;
}

void CTesmarkDevice::TakeRead(const T_SETTINGS& r)
{
    // What the window shows, before anything of the read is shown: edits
    // the controller does not hold yet are kept.
    std::optional<T_SETTINGS> base = held_;
    std::optional<T_SETTINGS> edited;
    if (base) {
        const T_SETTINGS shown = Shown();
        if (!SameBytes(shown, *base))
            edited = shown;
    }
    held_ = r;
    image.settings = r;
    if (edited && SameController(*base, r)) {
        image.settings = Merged(r, *base, *edited);
    } else if (edited) {
        // Another controller: the edits wait for theirs, or for the user.
        aside_ = T_ASIDE{*base, *edited};
        offeredTo_.clear();
    } else if (aside_ && SameController(aside_->base, r)) {
        // Their controller is back.
        image.settings = Merged(r, aside_->base, aside_->edited);
        aside_.reset();
    }
    ShowSettings(image.settings);
    const QString serial = SerialWords(r);
    view_.ControllerRead(serial);
    if (aside_ && !SameController(aside_->base, r) && offeredTo_ != serial) {
        offeredTo_ = serial;
        // The question's own loop must not run ticks of the poll.
        view_.StopPoll();
        if (view_.OfferEdits(SerialWords(aside_->base), serial)) {
            image.settings = Merged(r, aside_->base, aside_->edited);
            aside_.reset();
            ShowSettings(image.settings);
        }
    }
    view_.EditsChanged();
}

void CTesmarkDevice::ShowSettings(const T_SETTINGS& s)
{
    CRegisterImage shown;
    // The status text names the controller on the line; a serial number
    // waiting for "Запись" is marked there instead.
    shown.settings = held_ ? *held_ : s;
    view_.ShowStatus(FormatSerial(shown), true);
    shown.settings = s;
    serverAddress = ::ServerAddress(shown);
    serverPort = s.serverPort.Get();
    for (std::size_t i = 0; i < kTiltSliders.size(); ++i)
        view_.SetPosition(kTiltSliders[i], kTiltScale - s.tiltLimit[i].Get());
    for (std::size_t i = 0; i < kTemperatureSliders.size(); ++i)
        view_.SetPosition(kTemperatureSliders[i], kTemperatureScale - s.temperatureLimit[i].Get());
    view_.SetPosition(IDC_LIGHT, kTiltScale - s.lightLimit.Get());
    ShowBits(s.sirenMask, kSirenBoxes, view_);
    ShowBits(s.gprsMask, kGprsBoxes, view_);
    ShowBits(s.polarityMask, kPolarityBoxes, view_);
    for (int slot = 0; slot < kKeySlots; ++slot)
        view_.SetText(IDC_KEY1 + slot, KeySlotText(slot, s.keys[slot]));
    view_.ShowServer(serverAddress, serverPort);
    view_.SetText(IDC_SERVER_PHONE, PhoneText(s.serverPhone));
    view_.SetText(IDC_SMS_PHONE, PhoneText(s.smsPhone));
    for (const T_LIMITTEXT& t : kLimitTexts)
        ShowTemperature(t.labelId, kTemperatureScale - view_.Position(t.sliderId));
}

T_WRITERESULT CTesmarkDevice::WriteSettings()
{
    // Until the settings block of the controller on the line has been read,
    // the image holds no settings of that controller (nothing at all, or
    // another controller's): writing it would overwrite its serial number,
    // keys and settings.
    if (!settingsLoaded) {
        view_.StartPoll(kSlowPollMs);
        return {.refused = true};
    }

    view_.StopPoll();
    // What the window shows goes, or nothing: a port or an address the
    // controller cannot connect to is refused as a profile holding it is.
    std::uint32_t address = serverAddress;
    std::uint32_t port = serverPort;
    bool usable = view_.TakeServer(&address, &port);
    if (usable) {
        const QString problem = port == 0 ? QStringLiteral("Введите целое число от 1 до 65535.")
                                          : ServerAddressProblem(address);
        if (!problem.isEmpty())
            view_.ReportServerRefused(port == 0 ? problem : QStringLiteral("Сервер: %1").arg(problem));
        usable = problem.isEmpty();
    }
    if (!usable) {
        view_.StartPoll(kFastPollMs);
        return {.refused = true, .invalid = true};
    }
    serverAddress = address;
    serverPort = port;
    TakeControls(image, serverAddress, serverPort);
    view_.ShowWriting(QStringLiteral("Запись настроек ..."));

    T_WRITERESULT result;
    // The cable may have moved since the settings were read, without the
    // poll noticing: the controller on the line must still hold them.
    bool same = false;
    result.code = CheckSameController(&same);
    if (result.code == MB_OK && !same) {
        result.refused = true;
        result.changed = true;
    }
    const std::uint16_t count = CRegisterImage::kBlockRegisters;
    if (result.code == MB_OK && same)
        result.code = master.WriteMultipleRegisters(count, 0, image.HoldingRegisters(0, count));
    if (result.code == MB_OK && same) {
        result.keysCode = master.WriteMultipleRegisters(count, count, image.HoldingRegisters(count, count));
        // What the controller took is what it holds now.
        if (held_) {
            std::memcpy(&*held_, &image.settings, result.keysCode == MB_OK ? sizeof(T_SETTINGS) : 2u * count);
        }
    }
    result.time = clock_.Now();

    // The controls keep the values just written until the controller's own
    // are read back: the next ticks read the whole settings block again.
    settingsLoaded = false;
    view_.EditsChanged();
    view_.StartPoll(kSlowPollMs);
    return result;
}

std::uint16_t CTesmarkDevice::CheckSameController(bool* same)
{
    *same = false;
    std::vector<std::uint16_t> values;
    const std::uint16_t code = master.ReadHoldingRegisters(CRegisterImage::kBlockRegisters, 0, values);
    if (code != MB_OK || !held_)
        return code;
    CRegisterImage now;
    now.StoreHolding(0, values);
    *same = SameController(now.settings, *held_);
    return code;
}

void CTesmarkDevice::TakeControls(CRegisterImage& target, std::uint32_t address, std::uint32_t port) const
{
    T_SETTINGS& s = target.settings;
    for (std::size_t i = 0; i < kTiltSliders.size(); ++i)
        s.tiltLimit[i].Set(static_cast<std::uint16_t>(kTiltScale - view_.Position(kTiltSliders[i])));
    for (std::size_t i = 0; i < kTemperatureSliders.size(); ++i)
        s.temperatureLimit[i].Set(static_cast<std::uint16_t>(kTemperatureScale - view_.Position(kTemperatureSliders[i])));
    s.lightLimit.Set(static_cast<std::uint16_t>(kTiltScale - view_.Position(IDC_LIGHT)));
    SetServerAddress(target, address);
    s.serverPort.Set(static_cast<std::uint16_t>(port));
    TakeBits(s.sirenMask, kSirenBoxes, view_);
    TakeBits(s.gprsMask, kGprsBoxes, view_);
    TakeBits(s.polarityMask, kPolarityBoxes, view_);
    StorePhone(s.smsPhone, view_.PhoneDigits(IDC_SMS_PHONE));
    StorePhone(s.serverPhone, view_.PhoneDigits(IDC_SERVER_PHONE));
}

T_SETTINGS CTesmarkDevice::Shown() const
{
    std::uint32_t address = 0;
    std::uint32_t port = image.settings.serverPort.Get();
    if (!view_.PeekServer(&address, &port))
        port = image.settings.serverPort.Get();
    CRegisterImage shown = image;
    TakeControls(shown, address, port);
    return shown.settings;
}

bool CTesmarkDevice::UnwrittenEdits() const
{
    if (aside_)
        return true;
    if (!held_)
        return false;
    std::uint32_t address = 0;
    std::uint32_t port = 0;
    if (!view_.PeekServer(&address, &port))
        return true;
    return !SameBytes(Shown(), *held_);
}

std::vector<int> CTesmarkDevice::EditedControls() const
{
    std::vector<int> controls;
    if (!held_)
        return controls;
    const T_SETTINGS shown = Shown();
    for (const T_SETTINGFIELD& field : SettingFields())
        if (!SameField(field, shown, *held_))
            controls.push_back(field.control);
    std::uint32_t address = 0;
    std::uint32_t port = 0;
    if (!view_.PeekServer(&address, &port))
        controls.push_back(IDC_SERVER_PORT);
    for (int slot = 0; slot < kKeySlots; ++slot)
        if (!(shown.keys[slot] == held_->keys[slot]))
            controls.push_back(IDC_KEY1 + slot);
    if (!SameController(shown, *held_))
        controls.push_back(IDC_STATUS);
    return controls;
}

QString CTesmarkDevice::HeldSerial() const
{
    return held_ ? SerialWords(*held_) : QString();
}

bool CTesmarkDevice::TakeControls(T_SETTINGS& s)
{
    const bool serverTaken = view_.TakeServer(&serverAddress, &serverPort);
    CRegisterImage target;
    target.settings = s;
    TakeControls(target, serverAddress, serverPort);
    s = target.settings;
    return serverTaken;
}

void CTesmarkDevice::ShowKeys()
{
    for (int slot = 0; slot < kKeySlots; ++slot)
        view_.SetText(IDC_KEY1 + slot, KeySlotText(slot, image.settings.keys[slot]));
}

void CTesmarkDevice::RememberKey()
{
    const T_KEY key = image.status.lastKey;
    if (Absent(key.k[0]))
        return;
    T_SETTINGS& s = image.settings;
    if (std::find(std::begin(s.keys), std::end(s.keys), key) != std::end(s.keys))
        return;

    const auto empty = std::find_if(std::begin(s.keys), std::end(s.keys), [](const T_KEY& k) { return Absent(k.k[7]); });
    if (empty != std::end(s.keys)) {
        *empty = key;
    } else {
        // Every slot is taken: the least used key gives way, and the newcomer
        // counts as the most used so that it is not the next to go.
        auto counter = [&s](int slot) { return s.keyCounter[slot].Get(); };
        int smallest = 0;
        std::uint16_t largest = counter(0);
        for (int slot = 1; slot < kKeySlots; ++slot) {
            if (counter(slot) < counter(smallest))
                smallest = slot;
            largest = std::max(largest, counter(slot));
        }
        s.keys[smallest] = key;
        s.keyCounter[smallest].Set(largest);
    }
    ShowKeys();
    view_.EditsChanged();
}

void CTesmarkDevice::ClearKeys()
{
    if (!view_.ConfirmClearKeys())
        return;
    std::memset(image.settings.keys, kEmptyByteF, sizeof(image.settings.keys));
    ShowKeys();
    view_.EditsChanged();
}

void CTesmarkDevice::ShowDisconnected()
{
    for (int id : kTiltSliders)
        view_.SetCurrentValue(id, kDisconnectedMarker);
    for (int id : kTemperatureSliders)
        view_.SetCurrentValue(id, kDisconnectedMarker);
    view_.SetCurrentValue(IDC_LIGHT, kDisconnectedLightMarker);

    for (std::size_t axis = 0; axis < 3; ++axis) {
        view_.SetPosition(kTiltSliders[2 * axis], kTiltMax);
        view_.SetPosition(kTiltSliders[2 * axis + 1], kTiltMin);
    }
    view_.SetPosition(IDC_TEMP1_LOWER, kTemperatureMax);
    view_.SetPosition(IDC_TEMP2_LOWER, kTemperatureMax);
    view_.SetPosition(IDC_TEMP1_UPPER, kTemperatureMin);
    view_.SetPosition(IDC_TEMP2_UPPER, kTemperatureMin);
    view_.SetPosition(IDC_LIGHT, kDisconnectedLightPosition);
    view_.ShowStatus(DisconnectedText(), false);
}

void CTesmarkDevice::ShowTemperature(int labelId, int value)
{
    view_.SetText(labelId, TemperatureText(value));
}

void CTesmarkDevice::ShowTemperatureLimits(int sliderId)
{
    const bool first = sliderId == IDC_TEMP1_LOWER || sliderId == IDC_TEMP1_UPPER;
    const bool second = sliderId == IDC_TEMP2_LOWER || sliderId == IDC_TEMP2_UPPER;
    for (const T_LIMITTEXT& t : kLimitTexts) {
        const bool ofFirst = t.sliderId == IDC_TEMP1_LOWER || t.sliderId == IDC_TEMP1_UPPER;
        if ((first && ofFirst) || (second && !ofFirst))
            ShowTemperature(t.labelId, kTemperatureScale - view_.Position(t.sliderId));
    }
}
