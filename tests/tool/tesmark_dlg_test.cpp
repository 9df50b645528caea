// The setup tool's main window against the controller emulator on a pseudo-terminal.
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "sim/controller_registers.h"
#include "sim/modbus_slave.h"
#include "sim/modbus_slave_link.h"
#include "tests/tool/controller_fixture.h"
#include "tests/tool/modal_helpers.h"
#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"
#include "tool/ui/about_dlg.h"
#include "tool/ui/line_settings_dlg.h"
#include "tool/ui/new_sensor_dlg.h"
#include "tool/ui/password_dlg.h"
#include "tool/ui/sms_edit_dlg.h"
#include "tool/ui/pro_slider_ctrl.h"
#include "tool/ui/rs232_setup_dlg.h"
#include "tool/ui/tesmark_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QMenu>
#include <QRegularExpression>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <cerrno>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The status text while no controller is known on the line.
const QString kDisconnected = QStringLiteral("Устройство не подключено");
// The suffix a key label shows when its slot holds no key, as after all its bytes are set to 0xFF.
const QString kEmptyKey = QStringLiteral(": FFFF - FFFF - FFFF - FF - FF");
// 2026-12-13 09:30:15 in Moscow, the tests' time zone.
constexpr std::int64_t kNow = 1797143415;

// The store section that holds the RS-232 settings.
QString Section() { return QString::fromUtf16(Settings::kRs232Section); }

void UsePort(const QString& path)
{
    // Stores the port path the tool uses; each later open of the port uses the new path.
    CSettingsStore(QString::fromUtf16(Settings::kToolProgram))
        .WriteString(Section(), QString::fromUtf16(Settings::kRs232Port), path);
}

// Answers the next modal box: records its text and icon, presses a button.
struct T_ANSWER
{
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString defaultButton;
    // Stays false unless a message box was the active modal widget when the timer fired.
    bool asked = false;
};
void AnswerNextBox(T_ANSWER* answer, QMessageBox::StandardButton button)
{
    // A zero timer fires only once an event loop runs, and that is the box's own exec, so call
    // this just before the action that opens the box.
    QTimer::singleShot(0, [answer, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        answer->asked = true;
        answer->text = box->text();
        answer->icon = box->icon();
        if (box->defaultButton())
            answer->defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        // Clicking the button ends the box's exec and returns control to the action that opened
        // it.
        box->button(button)->click();
    });
}

class TesmarkDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tool's stored settings are cleared, so each test starts with only the port set
        // below.
        QSettings(QString::fromUtf16(Settings::kOrganisation), QString::fromUtf16(Settings::kToolProgram)).clear();
        // Frozen readings keep live values fixed, so markers and temperatures can be compared by
        // number.
        registers.FreezeReadings(true);
        ASSERT_TRUE(link.StartOnPty());
        UsePort(QString::fromStdString(link.Path()));
    }

    // Settings bytes of the emulated controller, as the register image holds them.
    QByteArray ControllerBytes() const
    {
        // Registers 0 to 127 as 256 bytes, each register high byte first.
        QByteArray bytes;
        for (std::uint16_t n = 0; n < 128; ++n) {
            bytes.append(static_cast<char>(registers.Holding(n) >> 8));
            bytes.append(static_cast<char>(registers.Holding(n) & 0xFF));
        }
        return bytes;
    }
    void SetControllerBytes(int offset, const QByteArray& bytes)
    {
        // The bytes are replaced at a byte offset, then all 128 registers are written back; offset
        // 6 lands in register 3.
        QByteArray all = ControllerBytes();
        all.replace(offset, bytes.size(), bytes);
        for (std::uint16_t n = 0; n < 128; ++n)
            registers.SetHolding(n, static_cast<std::uint16_t>(static_cast<std::uint8_t>(all[2 * n]) << 8 |
                                                               static_cast<std::uint8_t>(all[2 * n + 1])));
    }

    std::unique_ptr<CTesmarkDlg> OpenLoaded()
    {
        // The window opens its port when it is built, and one PollStatus then reads the settings
        // block.
        auto dlg = std::make_unique<CTesmarkDlg>(nullptr, clock);
        dlg->Device().PollStatus();
        EXPECT_TRUE(dlg->Device().settingsLoaded);
        return dlg;
    }

    template <typename T = QWidget>
    static T* Find(CTesmarkDlg& dlg, const char* name)
    {
        // A missing name fails the check, and the null pointer is still returned.
        auto* widget = dlg.findChild<T*>(QLatin1StringView(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QString Text(CTesmarkDlg& dlg, const char* name) { return Find<QLabel>(dlg, name)->text(); }
    static CProSliderCtrl* Slider(CTesmarkDlg& dlg, const char* name) { return Find<CProSliderCtrl>(dlg, name); }
    // 0 when the poll timer is stopped, so a stopped poll never matches 700 or 1600.
    static int Period(CTesmarkDlg& dlg) { return dlg.PollTimer()->isActive() ? dlg.PollTimer()->interval() : 0; }

    // The clock stands at kNow unless a test advances it; write statuses take their 09:30:15 from
    // it.
    CManualClock clock{kNow};
    CControllerRegisters registers;
    CModbusSlave slave{registers};
    CModbusSlaveLink link{slave};
};

// Each pair is lower then upper, so an even index is a lower limit.
const char* const kTiltSliders[] = {"angle1Lower", "angle1Upper", "angle2Lower", "angle2Upper", "angle3Lower", "angle3Upper"};
const char* const kTemperatureSliders[] = {"temperature1Lower", "temperature1Upper", "temperature2Lower", "temperature2Upper"};

void ExpectDisconnectedDisplay(CTesmarkDlg& dlg, const QString& status = kDisconnected)
{
    for (int n = 0; n < 6; ++n) {
        auto* slider = dlg.findChild<CProSliderCtrl*>(QLatin1StringView(kTiltSliders[n]));
        // With nothing read, lower tilt sliders sit at 2296 and upper ones at 996, and every
        // marker sits at 996.
        EXPECT_EQ(slider->value(), n % 2 ? 996 : 2296) << kTiltSliders[n];
        EXPECT_EQ(slider->CurrentValue(), 996);
    }
    for (int n = 0; n < 4; ++n) {
        auto* slider = dlg.findChild<CProSliderCtrl*>(QLatin1StringView(kTemperatureSliders[n]));
        // With nothing read, temperature lower sliders sit at 1440 and upper ones at 0.
        EXPECT_EQ(slider->value(), n % 2 ? 0 : 1440) << kTemperatureSliders[n];
        EXPECT_EQ(slider->CurrentValue(), 996);
    }
    auto* light = dlg.findChild<CProSliderCtrl*>(QStringLiteral("light"));
    // With nothing read, the light slider sits at 2048 and its marker at 4096.
    EXPECT_EQ(light->value(), 2048);
    EXPECT_EQ(light->CurrentValue(), 4096);
    auto* statusText = dlg.findChild<QLabel*>(QStringLiteral("status"));
    EXPECT_EQ(statusText->text(), status);
    // Bold is for a serial number only.
    EXPECT_FALSE(statusText->font().bold());
}

// Why a port does not open, from the system's reason: the status line says
// it in a few words; a reason to act on outside the tool is told in full,
// with the command.
TEST(PortFailureText, EachReasonIsSaidInTheInstallersWords)
{
    const QString port = QStringLiteral("/dev/ttyUSB0");
    const struct
    {
        int error;
        QString status;
        bool report;
    } cases[] = {
        {EACCES, QStringLiteral("Нет прав на порт /dev/ttyUSB0"), true},
        {EPERM, QStringLiteral("Нет прав на порт /dev/ttyUSB0"), true},
        {EBUSY, QStringLiteral("Порт /dev/ttyUSB0 занят другой программой"), false},
        {ENOENT, QStringLiteral("Порт /dev/ttyUSB0: устройство отключено"), false},
        {ENODEV, QStringLiteral("Порт /dev/ttyUSB0: устройство отключено"), false},
        {ENXIO, QStringLiteral("Порт /dev/ttyUSB0: устройство отключено"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each errno gives a short status; the report is filled only for a permission error.
        const T_PORTFAILURE text = PortFailureText(port, c.error);
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.report.isEmpty(), !c.report);
        if (c.report) {
            // The report tells the user to join the dialout group and gives the usermod command.
            EXPECT_TRUE(text.report.startsWith(QStringLiteral("Нет прав на порт /dev/ttyUSB0 — добавьте пользователя в группу dialout")));
            EXPECT_TRUE(text.report.contains(QStringLiteral("sudo usermod -aG dialout $USER")));
        }
    }
}

TEST_F(TesmarkDlgTest, EveryControlHasItsIdAndName)
{
    CTesmarkDlg dlg;
    const int ids[] = {2, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014,
                       1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029,
                       1030, 1031, 1032, 1033, 1034, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044, 1045,
                       1046, 1047, 1062, 1063, 1064, 1065, 1066, 1067, 1068};
    for (int id : ids) {
        int found = 0;
        for (QWidget* w : dlg.findChildren<QWidget*>()) {
            // A widget counts only if it has both the id and an object name, and each id must be
            // carried by exactly one widget.
            if (w->property("controlId").toInt() == id && !w->objectName().isEmpty())
                ++found;
        }
        EXPECT_EQ(found, 1) << id;
    }
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настройка охранной системы"));
    EXPECT_EQ(Find<QAbstractButton>(dlg, "rememberKey")->text(), QStringLiteral("Запомнить ключ"));
    EXPECT_EQ(Find<QAbstractButton>(dlg, "write")->text(), QStringLiteral("Запись"));
    // Before any read, every key label shows the empty suffix.
    EXPECT_EQ(Text(dlg, "key16"), QStringLiteral("Ключ 16") + kEmptyKey);
    EXPECT_EQ(Text(dlg, "lastKey"), QStringLiteral("Ключ") + kEmptyKey);
    EXPECT_EQ(Find<QLineEdit>(dlg, "smsPhone")->text(), QStringLiteral("+7(910)000-00-00"));
    EXPECT_EQ(Find<QCheckBox>(dlg, "powerControl")->text(), QStringLiteral("Контроль питания"));
}

// No port at start: the window says why and tries again on every slow
// tick, so that the controller is found once its adapter is plugged in.
TEST_F(TesmarkDlgTest, WithoutAPortTheWindowKeepsTrying)
{
    // A path that does not exist, so the port cannot open.
    UsePort(QStringLiteral("/nonexistent/tty"));
    CTesmarkDlg dlg;
    const QString gone = QStringLiteral("Порт /nonexistent/tty: устройство отключено");
    // The status gives the port failure, not kDisconnected.
    ExpectDisconnectedDisplay(dlg, gone);
    EXPECT_EQ(Period(dlg), 1600);
    // A tick retries the open, fails again, and sends nothing.
    dlg.Device().PollStatus();
    EXPECT_FALSE(dlg.Device().portReady);
    EXPECT_EQ(slave.RequestCount(), 0u);
    EXPECT_EQ(Text(dlg, "status"), gone);

    // Once the stored path is valid, the next tick opens the port and the one after it reads the
    // settings.
    UsePort(QString::fromStdString(link.Path()));
    dlg.Device().PollStatus();
    EXPECT_TRUE(dlg.Device().portReady);
    dlg.Device().PollStatus();
    EXPECT_TRUE(dlg.Device().settingsLoaded);
    EXPECT_TRUE(Text(dlg, "status").endsWith(QStringLiteral("01.02-0001-E240")));
}

TEST_F(TesmarkDlgTest, PollCycleReadsSettingsThenLiveReadingsAndFallsBack)
{
    // A presented key, shown later in "lastKey".
    registers.PresentKey(CControllerRegisters::Key{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
    CTesmarkDlg dlg;
    CTesmarkDevice& device = dlg.Device();
    ASSERT_TRUE(device.portReady);
    EXPECT_EQ(Period(dlg), 1600);
    ExpectDisconnectedDisplay(dlg);

    device.PollStatus();   // the settings
    EXPECT_TRUE(device.settingsLoaded);
    // Loaded settings switch the poll to the fast 700 ms period.
    EXPECT_EQ(Period(dlg), 700);
    // The serial number is shown on its own line, after a CR LF.
    EXPECT_EQ(Text(dlg, "status"), QStringLiteral("Серийный номер\r\n01.02-0001-E240"));
    EXPECT_EQ(Slider(dlg, "angle1Lower")->CurrentValue(), 996);

    // Markers invert the readings: tilt and light are 4096 minus the reading, so 2400 gives 1696
    // and 1500 gives 2596; temperature is 1440 minus the reading, so 600 gives 840.
    device.PollStatus();   // live readings: tilt 2400, 2500, 2450; temperatures 600, 628; light 1500
    EXPECT_EQ(Period(dlg), 700);
    const struct { const char* slider; int marker; } markers[] = {
        {"angle1Lower", 1696}, {"angle1Upper", 1696}, {"angle2Lower", 1596}, {"angle2Upper", 1596},
        {"angle3Lower", 1646}, {"angle3Upper", 1646}, {"temperature1Lower", 840}, {"temperature1Upper", 840},
        {"temperature2Lower", 812}, {"temperature2Upper", 812}, {"light", 2596},
    };
    for (const auto& m : markers)
        EXPECT_EQ(Slider(dlg, m.slider)->CurrentValue(), m.marker) << m.slider;
    // The temperature text is reading / 8 - 55: 600 gives 20.0 and 628 gives 23.5.
    EXPECT_EQ(Text(dlg, "temperature1"), QStringLiteral("20.0 °C"));
    EXPECT_EQ(Text(dlg, "temperature2"), QStringLiteral("23.5 °C"));
    // The first key byte is shown last: k1 to k6 in pairs, then k7, then k0.
    EXPECT_EQ(Text(dlg, "lastKey"), QStringLiteral("Ключ: 2345 - 6789 - ABCD - EF - 01"));

    // The controller falls silent: back to reading the settings at 1600 ms,
    // with the two disconnected texts taking turns and the port reopened in between.
    T_SLAVEFAULTS silent;
    // The first silent tick only drops settingsLoaded and the fast period; the status still shows
    // the serial number.
    silent.silent = true;
    slave.SetFaults(silent);
    device.PollStatus();
    EXPECT_FALSE(device.settingsLoaded);
    EXPECT_EQ(Period(dlg), 1600);
    EXPECT_EQ(Text(dlg, "status"), QStringLiteral("Серийный номер\r\n01.02-0001-E240"));
    // Each later silent tick alternates between these two texts and leaves the port closed.
    const QString texts[] = {kDisconnected + QStringLiteral(" ..."), kDisconnected, kDisconnected + QStringLiteral(" ...")};
    for (const QString& text : texts) {
        device.PollStatus();
        EXPECT_EQ(Text(dlg, "status"), text);
        EXPECT_FALSE(device.portReady);
        EXPECT_EQ(Period(dlg), 1600);
    }
    slave.SetFaults({});
    // Once the controller answers, one tick reopens the port and reads the settings, and the
    // period returns to 700.
    device.PollStatus();
    EXPECT_TRUE(device.settingsLoaded);
    EXPECT_EQ(Period(dlg), 700);
}

TEST_F(TesmarkDlgTest, AControllerAnsweringOnlyTheFirstBlockIsAskedAgain)
{
    T_SLAVEFAULTS faults;
    // The emulator answers the first block of the settings read but not the second.
    faults.firstBlockOnly = true;
    slave.SetFaults(faults);
    CTesmarkDlg dlg;
    for (int tick = 0; tick < 2; ++tick) {
        dlg.Device().PollStatus();
        EXPECT_FALSE(dlg.Device().settingsLoaded);
        EXPECT_TRUE(dlg.Device().portReady);
        EXPECT_EQ(Text(dlg, "status"), kDisconnected);
        EXPECT_EQ(Period(dlg), 1600);
    }
    // Two ticks of two requests each: both blocks are asked for on every tick.
    EXPECT_EQ(slave.RequestCount(), 4u);
}

TEST_F(TesmarkDlgTest, EveryControlShowsItsRegister)
{
    // Byte offset 28 is register 14.
    SetControllerBytes(28, QByteArray::fromHex("0500" "a500" "a602"));   // polarity 101, siren 1010 0101, GPRS 10 1010 0110
    SetControllerBytes(46, QByteArrayLiteral("+79161234567"));
    // Keys start at byte 128, so byte 136 is key 2.
    SetControllerBytes(128 + 8, QByteArray::fromHex("0123456789abcdef"));
    SetControllerBytes(6, QByteArray::fromHex("6009"));       // tilt 1 lower limit 2400
    SetControllerBytes(18, QByteArray::fromHex("0000a005"));  // temperature 1: 0 .. 1440
    auto dlg = OpenLoaded();

    EXPECT_EQ(Find<QLineEdit>(*dlg, "serverAddress")->text(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(Find<QLineEdit>(*dlg, "serverPort")->text(), QStringLiteral("5000"));
    // The SMS phone keeps its mask because bytes 34 to 45 were not set; bytes 46 to 57 are shown
    // as the server phone.
    EXPECT_EQ(Find<QLineEdit>(*dlg, "smsPhone")->text(), QStringLiteral("+7(910)000-00-00"));
    EXPECT_EQ(Find<QLineEdit>(*dlg, "serverPhone")->text(), QStringLiteral("+7(916)123-45-67"));
    // Tilt 1's lower limit 2400 gives 4096 - 2400 = 1696; temperature 1 from 0 to 1440 puts its
    // lower slider at 1440 and its upper slider at 0.
    const struct { const char* slider; int position; } positions[] = {
        {"angle1Lower", 1696}, {"angle1Upper", 996}, {"angle2Lower", 2296}, {"angle3Upper", 996},
        {"temperature1Lower", 1440}, {"temperature1Upper", 0}, {"temperature2Lower", 960},
        {"temperature2Upper", 680}, {"light", 2048},
    };
    for (const auto& p : positions)
        EXPECT_EQ(Slider(*dlg, p.slider)->value(), p.position) << p.slider;
    // The texts show limit / 8 - 55, with limit = 1440 - position: position 1440 gives -55.0,
    // position 0 gives 125.0, and position 960 gives 5.0.
    const struct { const char* label; const char* text; } temperatures[] = {
        {"temperature1LowerText", "-55.0 °C"}, {"temperature1UpperText", "125.0 °C"},
        {"temperature2LowerText", "5.0 °C"}, {"temperature2UpperText", "40.0 °C"},
    };
    for (const auto& t : temperatures)
        EXPECT_EQ(Text(*dlg, t.label), QString::fromUtf8(t.text)) << t.label;

    // Each siren and GPRS box follows its own bit of 0xA5 and 0x2A6, counted from bit 0.
    for (std::size_t bit = 0; bit < kSirenBoxes.size(); ++bit)
        EXPECT_EQ(dlg->Checked(kSirenBoxes[bit]), ((0xA5 >> bit) & 1) != 0) << bit;
    for (std::size_t bit = 0; bit < kGprsBoxes.size(); ++bit)
        EXPECT_EQ(dlg->Checked(kGprsBoxes[bit]), ((0x2A6 >> bit) & 1) != 0) << bit;
    EXPECT_TRUE(Find<QCheckBox>(*dlg, "sensor1Polarity")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(*dlg, "sensor2Polarity")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(*dlg, "sensor3Polarity")->isChecked());
    EXPECT_EQ(Text(*dlg, "key1"), QStringLiteral("Ключ 1") + kEmptyKey);
    // Key 2 comes from bytes 136 to 143, while key 1 stays empty.
    EXPECT_EQ(Text(*dlg, "key2"), QStringLiteral("Ключ 2: 2345 - 6789 - ABCD - EF - 01"));

    // The state pictures show the input bits of the live reading: all clear here.
    dlg->Device().PollStatus();
    const QImage down = QIcon(QStringLiteral(":/tool/pictures/down.svg")).pixmap(16, 16).toImage();
    for (const char* name : {"sensor1State", "sensor2State", "sensor3State"})
        EXPECT_EQ(Find<QLabel>(*dlg, name)->pixmap().toImage(), down) << name;
}

TEST_F(TesmarkDlgTest, WriteSettingsLeavesExactlyTheChangedRegisters)
{
    QByteArray reserved58 = QByteArray::fromHex("5a5b");
    QByteArray reserved98;
    // Thirty distinct bytes in the reserved range at 98, so any change there shows.
    for (int n = 0; n < 30; ++n)
        reserved98.append(static_cast<char>(0x80 + n));
    SetControllerBytes(58, reserved58);
    SetControllerBytes(98, reserved98);
    // A polarity bit that no checkbox shows must survive the write.
    SetControllerBytes(28, QByteArray::fromHex("2000"));   // a polarity bit no box shows
    SetControllerBytes(128, QByteArray::fromHex("0123456789abcdef"));
    // The image as the window is about to read it.
    const QByteArray before = ControllerBytes();
    auto dlg = OpenLoaded();

    Slider(*dlg, "angle1Lower")->setValue(2000);        // lower limit 2096
    Slider(*dlg, "temperature2Upper")->setValue(100);   // upper limit 1340
    Slider(*dlg, "light")->setValue(1000);               // 3096
    Find<QCheckBox>(*dlg, "angle2Siren")->setChecked(false);
    Find<QCheckBox>(*dlg, "sensor3Polarity")->setChecked(true);
    Find<QLineEdit>(*dlg, "serverAddress")->setText(QStringLiteral("10.0.0.1"));
    Find<QLineEdit>(*dlg, "serverPort")->setText(QStringLiteral("49275"));
    auto* smsPhone = Find<QLineEdit>(*dlg, "smsPhone");
    smsPhone->clear();
    // Typing through the mask: ten digits become "+79123456789" at bytes 34 to 45.
    QTest::keyClicks(smsPhone, QStringLiteral("9123456789"));
    QTest::mouseClick(Find<QPushButton>(*dlg, "write"), Qt::LeftButton);

    QByteArray expected = before;
    // Only the edited ranges may differ: bytes 0 to 7, 24 to 31 and 34 to 45.
    expected.replace(0, 6, QByteArray::fromHex("000a01007bc0"));
    expected.replace(6, 2, QByteArray::fromHex("3008"));
    expected.replace(24, 4, QByteArray::fromHex("3c05180c"));
    expected.replace(28, 4, QByteArray::fromHex("2400fd00"));
    expected.replace(34, 12, QByteArrayLiteral("+79123456789"));
    // Compared as hex, so a failure shows which bytes differ.
    EXPECT_EQ(ControllerBytes().toHex(), expected.toHex());
    EXPECT_EQ(ControllerBytes().mid(58, 2), reserved58);
    EXPECT_EQ(ControllerBytes().mid(98, 30), reserved98);

    // The window keeps what was written, says so with the time, and reads
    // back what the controller kept.
    EXPECT_EQ(Text(*dlg, "writeStatus"), QStringLiteral("01.02-0001-E240: настройки записаны в 09:30:15"));
    EXPECT_NE(Text(*dlg, "status"), kDisconnected);
    EXPECT_EQ(Slider(*dlg, "angle1Lower")->value(), 2000);
    EXPECT_EQ(Slider(*dlg, "light")->value(), 1000);
    // After a write the settings count as not loaded, and the poll falls back to 1600 to read them
    // again; the next tick reads back what was written.
    EXPECT_FALSE(dlg->Device().settingsLoaded);
    EXPECT_EQ(Period(*dlg), 1600);
    dlg->Device().PollStatus();
    EXPECT_TRUE(dlg->Device().settingsLoaded);
    EXPECT_EQ(Find<QLineEdit>(*dlg, "serverAddress")->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(Slider(*dlg, "angle1Lower")->value(), 2000);
}

// "Запись" shows that the write is under way before the exchange blocks the
// window, without the disconnected display, then how it ended.
class CWatchedDlg : public CTesmarkDlg
{
public:
    // Watches the window at the moment it announces a write.
    CWatchedDlg(const CClock& clock, const CControllerRegisters& registers)
        : CTesmarkDlg(nullptr, clock), registers_(registers)
    {
    }
    void ShowWriting(const QString& text) override
    {
        // The base call runs first; the labels, the emulator's write count and one slider are then
        // recorded as they stand at that moment.
        CTesmarkDlg::ShowWriting(text);
        shown = findChild<QLabel*>(QStringLiteral("writeStatus"))->text();
        statusThen = findChild<QLabel*>(QStringLiteral("status"))->text();
        writesThen = registers_.WriteCount();
        sliderThen = findChild<CProSliderCtrl*>(QStringLiteral("angle1Lower"))->value();
    }
    QString shown;
    QString statusThen;
    // 99 marks a value never recorded.
    std::uint64_t writesThen = 99;
    int sliderThen = 0;

private:
    // Only a reference is held, so the registers must outlive the window.
    const CControllerRegisters& registers_;
};

TEST_F(TesmarkDlgTest, TheWriteIsShownUnderWayThenItsOutcome)
{
    // Each case gives the faults during the write, the write status after it, and the register
    // writes it causes, two when both blocks go out.
    const struct
    {
        const char* name;
        T_SLAVEFAULTS faults;
        QString outcome;
        std::uint64_t writes;
    } cases[] = {
        {"written", {}, QStringLiteral("01.02-0001-E240: настройки записаны в 09:30:15"), 2},
        // It does not answer the check that it is still the controller read.
        {"silent", {.silent = true}, QStringLiteral("01.02-0001-E240: настройки не записаны: устройство не ответило"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto writesBefore = registers.WriteCount();
        CWatchedDlg dlg(clock, registers);
        dlg.Device().PollStatus();
        ASSERT_TRUE(dlg.Device().settingsLoaded);
        const QString serial = Text(dlg, "status");
        dlg.Device().PollStatus();   // live readings
        const int marker = Slider(dlg, "temperature1Lower")->CurrentValue();
        // The live reading moved the marker off 996, so keeping it later is visible.
        ASSERT_NE(marker, 996);
        Slider(dlg, "angle1Lower")->setValue(2100);
        // The faults act only during the click and are cleared right after it.
        slave.SetFaults(c.faults);
        QTest::mouseClick(Find<QPushButton>(dlg, "write"), Qt::LeftButton);
        slave.SetFaults({});
        EXPECT_EQ(dlg.shown, QStringLiteral("Запись настроек ..."));
        // When the write was announced, nothing had been sent yet and the status still showed the
        // serial number, not the disconnected text.
        EXPECT_EQ(dlg.writesThen, writesBefore);   // shown before anything was sent
        EXPECT_EQ(dlg.statusThen, serial);
        EXPECT_EQ(dlg.sliderThen, 2100);
        EXPECT_EQ(registers.WriteCount() - writesBefore, c.writes);
        EXPECT_EQ(Text(dlg, "writeStatus"), c.outcome);
        EXPECT_EQ(Text(dlg, "status"), serial);
        // The longest outcomes fit their line whole.
        auto* line = Find<QLabel>(dlg, "writeStatus");
        const QString shownNow = line->text();
        QStringList longest = {
            QStringLiteral("FF.FF-FFFF-FFFF: тексты SMS записаны не полностью: 21 из 22 частей"),
            QStringLiteral("FF.FF-FFFF-FFFF: тексты SMS не записаны; части 1–21 из 22 ушли в FF.FF-FFFF-FFFF"),
            QStringLiteral("FF.FF-FFFF-FFFF: серийный номер FFFF-FFFF записан в 23:59:59"),
        };
        // Each failure code's reason is added to the longest texts, with 0xFF as the largest
        // exception code.
        for (std::uint16_t code : {MB_ERR_TIMEOUT, MB_ERR_INVALID_RESPONSE, MB_ERR_CRC, MB_ERR_WRITE, MB_ERR_READ,
                                   MB_ERR_NOT_OPEN, MB_ERR_BAD_REQUEST, std::uint16_t(MB_ERR_EXCEPTION | 0xFF)})
            longest << QStringLiteral("FF.FF-FFFF-FFFF: настройки не записаны: %1").arg(FailureReason(code));
        for (const QString& text : longest) {
            line->setText(text);
            // The wrapped text must fit in the label's height at its own width.
            EXPECT_LE(line->heightForWidth(line->width()), line->height()) << text.toStdString();
        }
        line->setText(shownNow);
        auto* readTime = Find<QLabel>(dlg, "readTime");
        // The read-time label must fit the longest "no answer" text on one line.
        EXPECT_LE(readTime->fontMetrics().horizontalAdvance(QStringLiteral("Нет ответа, значения от 23:59:59")),
                  readTime->width());
        EXPECT_EQ(Slider(dlg, "angle1Lower")->value(), 2100);
        // The level bars keep the last reading instead of jumping to full.
        EXPECT_EQ(Slider(dlg, "temperature1Lower")->CurrentValue(), marker);
    }
}

// "Запись" writes what the window shows or nothing: a server's address or
// port no controller can use is refused with a word on it, as a profile
// holding it is.
TEST_F(TesmarkDlgTest, AServerTheControllerCannotUseIsNotWritten)
{
    // The field to set, the text to type, and the box text expected for it.
    const struct
    {
        const char* field;
        QString text;
        QString said;
    } cases[] = {
        {"serverPort", QStringLiteral("0"), QStringLiteral("Введите целое число от 1 до 65535.")},
        {"serverPort", QStringLiteral("70000"), QStringLiteral("Введите целое число от 1 до 65535.")},
        {"serverPort", QString(), QStringLiteral("Введите положительное целое число.")},
        {"serverAddress", QStringLiteral("0.0.0.0"),
         QStringLiteral("Сервер: адрес 0.0.0.0 не может быть адресом сервера: устройство не подключится к нему.")},
        {"serverAddress", QStringLiteral("127.0.0.1"),
         QStringLiteral("Сервер: адрес 127.0.0.1 не может быть адресом сервера: устройство не подключится к нему.")},
        {"serverAddress", QStringLiteral("239.1.2.3"),
         QStringLiteral("Сервер: адрес 239.1.2.3 не может быть адресом сервера: устройство не подключится к нему.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A new window is loaded from the emulator for each case.
        auto dlg = OpenLoaded();
        const auto writes = registers.WriteCount();
        Find<QLineEdit>(*dlg, c.field)->setText(c.text);
        T_ANSWER answer;
        // The box is answered before the click that opens it.
        AnswerNextBox(&answer, QMessageBox::Ok);
        QTest::mouseClick(Find<QPushButton>(*dlg, "write"), Qt::LeftButton);
        EXPECT_EQ(answer.text, c.said);
        // Nothing is written, the status blames the address or port, and the poll keeps running.
        EXPECT_EQ(registers.WriteCount(), writes);
        EXPECT_EQ(Text(*dlg, "writeStatus"),
                  QStringLiteral("01.02-0001-E240: настройки не записаны: исправьте адрес или порт сервера"));
        EXPECT_TRUE(dlg->PollTimer()->isActive());
    }
}

TEST_F(TesmarkDlgTest, NoWriteWithoutTheSettingsOfTheControllerOnTheLine)
{
    // Two ways to have no settings for the line: never read, or read and then lost when the
    // controller fell silent.
    const std::function<void(CTesmarkDlg&)> situations[] = {
        [](CTesmarkDlg&) {},   // never read
        [this](CTesmarkDlg& dlg) {   // read, then the controller stopped answering
            // Loaded first; the silent tick that follows drops settingsLoaded, and the faults are
            // cleared so the refusal cannot be a timeout.
            dlg.Device().PollStatus();
            T_SLAVEFAULTS silent;
            silent.silent = true;
            slave.SetFaults(silent);
            dlg.Device().PollStatus();
            slave.SetFaults({});
        },
    };
    for (const auto& situation : situations) {
        CTesmarkDlg dlg;
        situation(dlg);
        const auto requests = slave.RequestCount();
        T_ANSWER answer;
        AnswerNextBox(&answer, QMessageBox::Ok);
        QTest::mouseClick(Find<QPushButton>(dlg, "write"), Qt::LeftButton);
        EXPECT_TRUE(answer.asked);
        EXPECT_TRUE(answer.text.startsWith(QStringLiteral("Настройки устройства ещё не прочитаны")));
        EXPECT_EQ(registers.WriteCount(), 0u);
        // The refusal sends no request at all.
        EXPECT_EQ(slave.RequestCount(), requests);
        EXPECT_EQ(Period(dlg), 1600);
    }
}

// Settings bytes of any emulated controller, as the register image holds them.
QByteArray SettingsBytes(const CControllerRegisters& regs)
{
    // Like ControllerBytes, but for any register set, such as B's.
    QByteArray bytes;
    for (std::uint16_t n = 0; n < 128; ++n) {
        bytes.append(static_cast<char>(regs.Holding(n) >> 8));
        bytes.append(static_cast<char>(regs.Holding(n) & 0xFF));
    }
    return bytes;
}
void SetSettingsBytes(CControllerRegisters& regs, int offset, const QByteArray& bytes)
{
    // Offsets are byte offsets, as in SetControllerBytes.
    QByteArray all = SettingsBytes(regs);
    all.replace(offset, bytes.size(), bytes);
    for (std::uint16_t n = 0; n < 128; ++n)
        regs.SetHolding(n, static_cast<std::uint16_t>(static_cast<std::uint8_t>(all[2 * n]) << 8 |
                                                      static_cast<std::uint8_t>(all[2 * n + 1])));
}

// The installer reads controller A, moves the cable to controller B and
// presses "Порт"; the reopen fails because another program holds the port
// for a moment; "Отправка SMS" and "Отмена" restart the poll. Nothing may
// reach B before B's own settings were read: neither "Запись" nor the first
// tick, which reads the settings block before any live reading.
TEST_F(TesmarkDlgTest, AnotherControllerOnTheLineGetsNothingBeforeItsSettingsWereRead)
{
    // A's serial number lies at bytes 92 to 97.
    SetControllerBytes(92, QByteArray::fromHex("0102010040e2"));   // serial 01.02 ... 0001-E240
    SetControllerBytes(128, QByteArray::fromHex("0123456789abcdef"));
    T_OTHERCONTROLLER b;
    b.registers.FreezeReadings(true);
    ASSERT_TRUE(b.link.StartOnPty());
    SetSettingsBytes(b.registers, 92, QByteArray::fromHex("030402001111"));
    SetSettingsBytes(b.registers, 128, QByteArray::fromHex("fedcba9876543210"));
    // B's image before anything happens, so a later write can be shown to return the same bytes.
    const QByteArray bBefore = SettingsBytes(b.registers);

    auto dlg = OpenLoaded();
    dlg->SetDevicePatterns({});
    ASSERT_TRUE(Text(*dlg, "status").endsWith(QStringLiteral("02.01-0001-E240")));

    UsePort(QString::fromStdString(b.link.Path()));
    CSerialDevice holder;   // another program, for a moment
    ASSERT_TRUE(holder.Open(b.link.Path()));
    // The port dialog is rejected, and the reopen on B fails while holder has it.
    WhenModal<CRS232SetupDlg>([](CRS232SetupDlg* dialog) { dialog->reject(); });
    QTest::mouseClick(Find<QPushButton>(*dlg, "port"), Qt::LeftButton);
    EXPECT_FALSE(dlg->Device().portReady);
    // A failed open is retried on the slow tick.
    EXPECT_EQ(Period(*dlg), 1600);   // tried again on the next tick
    // The read time still refers to A's last values.
    EXPECT_EQ(Text(*dlg, "readTime"), QStringLiteral("Нет ответа, значения от 09:30:15"));   // A's, not current
    // The status says why, and A's serial number is no longer shown as the
    // controller on the line.
    EXPECT_EQ(Text(*dlg, "status"), QStringLiteral("Порт %1 занят другой программой").arg(QString::fromStdString(b.link.Path())));
    EXPECT_FALSE(Find<QLabel>(*dlg, "status")->font().bold());
    holder.Close();

    // The SMS question cancelled: the poll restarts at 1600 but nothing is read.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); });
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
    EXPECT_EQ(Period(*dlg), 1600);

    // "Запись" before the first tick: refused, nothing sent anywhere.
    T_ANSWER answer;
    AnswerNextBox(&answer, QMessageBox::Ok);
    // "Запись" before the first tick is refused without a request.
    QTest::mouseClick(Find<QPushButton>(*dlg, "write"), Qt::LeftButton);
    EXPECT_TRUE(answer.text.startsWith(QStringLiteral("Настройки устройства ещё не прочитаны")));
    EXPECT_EQ(b.slave.RequestCount(), 0u);

    // The tick that opens the port reads B's settings block, not live readings.
    dlg->Device().PollStatus();
    EXPECT_TRUE(dlg->Device().settingsLoaded);
    EXPECT_EQ(b.slave.RequestCount(), 2u);
    ASSERT_GE(b.slave.LastRequest().size(), 2u);
    EXPECT_EQ(b.slave.LastRequest()[1], 3);
    EXPECT_TRUE(Text(*dlg, "status").endsWith(QStringLiteral("04.03-0002-1111")));
    // B's first key byte, FE, is shown last.
    EXPECT_EQ(Text(*dlg, "key1"), QStringLiteral("Ключ 1: DCBA - 9876 - 5432 - 10 - FE"));
    EXPECT_EQ(Text(*dlg, "readTime"), QString());
    EXPECT_EQ(b.registers.WriteCount(), 0u);

    // Now "Запись" writes B's own serial number and keys back to B.
    QTest::mouseClick(Find<QPushButton>(*dlg, "write"), Qt::LeftButton);
    EXPECT_EQ(b.registers.WriteCount(), 2u);
    EXPECT_EQ(SettingsBytes(b.registers).mid(92, 6).toHex(), bBefore.mid(92, 6).toHex());
    EXPECT_EQ(SettingsBytes(b.registers).mid(128).toHex(), bBefore.mid(128).toHex());
    EXPECT_EQ(registers.WriteCount(), 0u);
}

// The cable moved between two ticks, the poll noticing nothing: "Запись"
// first checks that the controller on the line is the one read (its serial
// number). Anything else that changed there meanwhile gets what the window
// shows.
TEST_F(TesmarkDlgTest, WriteChecksThatTheControllerOnTheLineIsTheOneRead)
{
    // Each case gives the bytes changed on the line after the load and whether the write still
    // goes out.
    const struct
    {
        const char* name;
        int offset;
        QByteArray bytes;
        bool written;
    } cases[] = {
        {"another serial number", 96, QByteArray::fromHex("3412"), false},
        {"another serial prefix", 92, QByteArray::fromHex("0909"), false},
        {"another SMS phone", 40, QByteArrayLiteral("55"), true},
        {"another server phone", 56, QByteArrayLiteral("11"), true},
        {"the server's address changed by SMS", 0, QByteArray::fromHex("0a000100"), true},
        {"the key counters moved", 60, QByteArray::fromHex("0700"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = ControllerBytes();
        const auto writes = registers.WriteCount();
        auto dlg = OpenLoaded();
        SetControllerBytes(c.offset, c.bytes);
        T_ANSWER answer;
        // Only a refusal opens a box.
        if (!c.written)
            AnswerNextBox(&answer, QMessageBox::Ok);
        QTest::mouseClick(Find<QPushButton>(*dlg, "write"), Qt::LeftButton);
        // An allowed write sends two blocks.
        EXPECT_EQ(registers.WriteCount() - writes, c.written ? 2u : 0u);
        EXPECT_EQ(answer.asked, !c.written);
        if (!c.written) {
            EXPECT_TRUE(answer.text.startsWith(QStringLiteral("На линии другое устройство")));
            EXPECT_EQ(Text(*dlg, "writeStatus"),
                      QStringLiteral("01.02-0001-E240: настройки не записаны: на линии другое устройство"));
            // After a refusal, the changed bytes on the line stay as they are.
            EXPECT_EQ(ControllerBytes().mid(c.offset, c.bytes.size()), c.bytes);
            // It is read again, and then written as it is now.
            EXPECT_FALSE(dlg->Device().settingsLoaded);
            // Once the image is read again, the write goes out with two blocks.
            dlg->Device().PollStatus();
            QTest::mouseClick(Find<QPushButton>(*dlg, "write"), Qt::LeftButton);
            EXPECT_EQ(registers.WriteCount() - writes, 2u);
        }
        // When written at once, the window's old bytes overwrite the change; when refused and then
        // read again, the change survives the second write.
        EXPECT_EQ(ControllerBytes().mid(c.offset, c.bytes.size()), c.written ? before.mid(c.offset, c.bytes.size()) : c.bytes);
        // The whole image is restored for the next case.
        SetControllerBytes(0, before);
    }
}

// The same controller port, another controller behind it: a reopen after a
// failed open, with no dialog at all, still reads the settings first.
TEST_F(TesmarkDlgTest, EveryOpenOfThePortReadsTheSettingsBeforeLiveReadings)
{
    auto dlg = OpenLoaded();
    dlg->Device().PollStatus();   // live readings
    ASSERT_TRUE(dlg->Device().settingsLoaded);

    // The line goes away (the port fails to open) and comes back with
    // another controller's registers.
    UsePort(QStringLiteral("/nonexistent/tty"));
    // The port is closed and fails to reopen on the next tick.
    dlg->Device().ClosePort();
    dlg->Device().PollStatus();
    EXPECT_FALSE(dlg->Device().portReady);
    // The serial number changes while the line is away.
    SetControllerBytes(92, QByteArray::fromHex("0a0b0c000d00"));
    UsePort(QString::fromStdString(link.Path()));
    const auto requests = slave.RequestCount();
    dlg->Device().PollStatus();
    // The reopening tick sends exactly two requests, reading the settings, and no live reading.
    EXPECT_EQ(slave.RequestCount() - requests, 2u);
    EXPECT_EQ(slave.LastRequest()[1], 3);
    EXPECT_TRUE(Text(*dlg, "status").endsWith(QStringLiteral("0B.0A-000C-000D")));
}

bool Faded(const QWidget* widget)
{
    // A greyed widget is one that carries a graphics effect.
    return widget->graphicsEffect() != nullptr;
}

TEST_F(TesmarkDlgTest, WhileNoControllerAnswersTheLastValuesStayGreyedWithTheirTime)
{
    auto dlg = OpenLoaded();
    dlg->Device().PollStatus();   // live readings at 09:30:15
    const int marker = Slider(*dlg, "temperature1Lower")->CurrentValue();
    const int position = Slider(*dlg, "angle1Lower")->value();
    const QString temperature = Text(*dlg, "temperature1");
    EXPECT_EQ(Text(*dlg, "readTime"), QString());
    EXPECT_FALSE(Faded(Slider(*dlg, "angle1Lower")));

    // 75 seconds later, the greyed values still carry the time of the last reading.
    clock.Advance(75);
    slave.SetFaults({.silent = true});
    // Tick 0 fails on the live reading, tick 1 on the settings read, and tick 2 on reopening.
    for (int tick = 0; tick < 3; ++tick) {   // the status read, then the settings read, then reopening
        dlg->Device().PollStatus();
        SCOPED_TRACE(tick);
        EXPECT_EQ(Text(*dlg, "readTime"), QStringLiteral("Нет ответа, значения от 09:30:15"));
        for (const char* name : {"angle1Lower", "temperature1Lower", "light"})
            EXPECT_TRUE(Faded(Slider(*dlg, name))) << name;
        for (const char* name : {"temperature1", "key1", "lastKey", "sensor1State"})
            EXPECT_TRUE(Faded(Find<QLabel>(*dlg, name))) << name;
        EXPECT_TRUE(Faded(Find<QCheckBox>(*dlg, "angle1Siren")));
        EXPECT_TRUE(Faded(Find<QLineEdit>(*dlg, "serverAddress")));
        // The status is never greyed.
        EXPECT_FALSE(Faded(Find<QLabel>(*dlg, "status")));
        if (tick > 0) {   // the settings read failed too
            EXPECT_TRUE(Text(*dlg, "status").startsWith(kDisconnected));
        }
        // The greyed values keep their last reading.
        EXPECT_EQ(Slider(*dlg, "temperature1Lower")->CurrentValue(), marker);
        EXPECT_EQ(Slider(*dlg, "angle1Lower")->value(), position);
        EXPECT_EQ(Text(*dlg, "temperature1"), temperature);
    }

    slave.SetFaults({});
    dlg->Device().PollStatus();   // the port was closed: opened again, settings read
    ASSERT_TRUE(dlg->Device().settingsLoaded);
    EXPECT_EQ(Text(*dlg, "readTime"), QString());
    EXPECT_FALSE(Faded(Slider(*dlg, "angle1Lower")));
    EXPECT_FALSE(Faded(Find<QLabel>(*dlg, "temperature1")));
}

// Esc, "Отмена" and the close button ask before discarding settings edited
// in the window that the controller does not hold; without such edits they
// close at once.
TEST_F(TesmarkDlgTest, ClosingWithUnwrittenEditsAsksFirst)
{
    // The question appears only when the values differ from those loaded, so a box toggled twice
    // does not ask.
    const struct
    {
        const char* name;
        std::function<void(CTesmarkDlg&)> edit;
        bool asks;
    } cases[] = {
        {"nothing edited", [](CTesmarkDlg&) {}, false},
        {"a limit", [](CTesmarkDlg& dlg) { Slider(dlg, "angle2Upper")->setValue(1200); }, true},
        {"a box", [](CTesmarkDlg& dlg) { Find<QCheckBox>(dlg, "lightGprs")->toggle(); }, true},
        {"the port", [](CTesmarkDlg& dlg) { Find<QLineEdit>(dlg, "serverPort")->setText(QStringLiteral("81")); }, true},
        {"edited and put back",
         [](CTesmarkDlg& dlg) {
             auto* box = Find<QCheckBox>(dlg, "lightGprs");
             box->toggle();
             box->toggle();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = OpenLoaded();
        // Shown, so that Escape and the close button reach the window.
        dlg->show();
        c.edit(*dlg);
        if (c.asks) {
            T_ANSWER answer;
            // No keeps the window open; Yes, armed below, lets the close go through.
            AnswerNextBox(&answer, QMessageBox::No);
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
            EXPECT_TRUE(answer.asked);
            EXPECT_EQ(answer.icon, QMessageBox::Question);
            EXPECT_EQ(answer.defaultButton, QStringLiteral("Нет"));
            EXPECT_TRUE(dlg->isVisible());
            AnswerNextBox(&answer, QMessageBox::Yes);
            dlg->close();   // the close button asks the same
            EXPECT_TRUE(answer.asked);
        } else {
            // CBoxWatcher collects the text of every box shown; there must be none.
            CBoxWatcher boxes;
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
            EXPECT_TRUE(boxes.texts.empty());
        }
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
    }
}

// Every text a window shows: its title, and the texts, titles, items,
// place-holders and tool tips of its controls.
QStringList ShownTexts(const QWidget& window)
{
    // The title first, then each child's tool tip and its own texts.
    QStringList texts{window.windowTitle()};
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        // Every widget's tool tip is added, even an empty one.
        texts << w->toolTip();
        if (auto* label = qobject_cast<const QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<const QAbstractButton*>(w))
            texts << button->text();
        else if (auto* group = qobject_cast<const QGroupBox*>(w))
            texts << group->title();
        else if (auto* edit = qobject_cast<const QLineEdit*>(w))
            texts << edit->displayText() << edit->placeholderText();
        else if (auto* combo = qobject_cast<const QComboBox*>(w)) {
            // A combo box adds its placeholder and every item.
            texts << combo->placeholderText();
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        }
    }
    return texts;
}

// The words in Latin letters of texts, but for those the tool's texts give
// in English ("GPRS", "SMS", port names
// "COMn", the program's name), hexadecimal numbers (keys, serial numbers)
// and the key names of shortcuts after a tab, as the keyboard shows them.
QString EnglishWords(const QStringList& texts)
{
    // The English words the tool's texts may contain.
    static const QStringList allowed = {QStringLiteral("GPRS"), QStringLiteral("SMS"), QStringLiteral("COM"),
                                        QStringLiteral("Tesmark")};
    // Only runs of two or more Latin letters count, so single letters pass.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    // All-uppercase hex words such as FFFF or ABCD pass.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]+$"));
    QStringList english;
    for (const QString& text : texts) {
        // Only the text before the first tab is checked, which leaves out shortcut names.
        for (auto it = word.globalMatch(text.section(QLatin1Char('\t'), 0, 0)); it.hasNext();) {
            const QString w = it.next().captured();
            // Each flagged word is reported with the text it came from.
            if (!allowed.contains(w) && !hex.match(w).hasMatch())
                english << w + QStringLiteral(" in \"") + text + QLatin1Char('"');
        }
    }
    // An empty string when no word is flagged.
    return english.join(QLatin1Char('\n'));
}

TEST_F(TesmarkDlgTest, NoEnglishWordIsShownBeyondTheToolsOwnEnglishTexts)
{
    auto dlg = OpenLoaded();
    QStringList texts = ShownTexts(*dlg);

    // The standard buttons of the boxes the tool asks with, and the menus.
    for (auto buttons : {QMessageBox::Yes | QMessageBox::No, QMessageBox::Ok | QMessageBox::Cancel,
                         QMessageBox::StandardButtons(QMessageBox::Ok)}) {
        // The standard buttons get their texts from Qt's translation.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Tesmark"), QStringLiteral("?"), buttons);
        texts << ShownTexts(box);
    }
    // The line edit's context menu is owned here and freed by the unique_ptr.
    std::unique_ptr<QMenu> editMenu(Find<QLineEdit>(*dlg, "serverPort")->createStandardContextMenu());
    for (const QAction* action : editMenu->actions())
        texts << action->text();

    // Every other window is built without being shown, and its texts are added.
    CSMSEditDlg editor(dlg->Device().master, dlg->Device().image);
    CRS232SetupDlg ports(nullptr, {});
    T_SERIALLINE line;
    CLineSettingsDlg lineSettings(QStringLiteral("COM1"), &line);
    CPasswordDlg password;
    CNewSensorDlg newSensor(dlg->Device().image);
    CAboutDlg about;
    for (const QWidget* window : std::initializer_list<const QWidget*>{&editor, &ports, &lineSettings, &password,
                                                                      &newSensor, &about})
        texts << ShownTexts(*window);

    // The empty string means no flagged word.
    EXPECT_EQ(EnglishWords(texts).toStdString(), "");
    // The check sees English where there is some.
    EXPECT_EQ(EnglishWords({QStringLiteral("OK"), QStringLiteral("Ключ 1: FFFF\tCtrl+K")}).toStdString(),
              "OK in \"OK\"");
}

T_KEY Key(std::uint8_t k0, std::uint8_t k7, std::uint8_t fill = 0x11)
{
    // k0 is the first byte, k7 the last, with six fill bytes between them.
    return T_KEY{{k0, fill, fill, fill, fill, fill, fill, k7}};
}

TEST_F(TesmarkDlgTest, RememberKey)
{
    // With no port, RememberKey works on the image alone.
    UsePort(QStringLiteral("/nonexistent/tty"));
    CTesmarkDlg dlg;
    CRegisterImage& image = dlg.Device().image;
    auto keys = [&image] { return std::vector<T_KEY>(std::begin(image.settings.keys), std::end(image.settings.keys)); };
    // Every slot starts empty, all 0xFF.
    std::memset(image.settings.keys, 0xFF, sizeof(image.settings.keys));
    const auto empty = keys();

    // A k0 of 0x00 or 0xFF stores nothing.
    for (std::uint8_t k0 : {0x00, 0xFF}) {   // no key presented
        image.status.lastKey = Key(k0, 0x42);
        dlg.Device().RememberKey();
        EXPECT_EQ(keys(), empty);
    }

    image.status.lastKey = Key(0x01, 0x42);   // stored once, however often remembered
    // The second call finds the key already stored and adds no copy.
    dlg.Device().RememberKey();
    dlg.Device().RememberKey();
    EXPECT_EQ(image.settings.keys[0], Key(0x01, 0x42));
    EXPECT_EQ(image.settings.keys[1], empty[1]);
    // The label shows the first byte last: fill pairs, then 42, then 01.
    EXPECT_EQ(Text(dlg, "key1"), QStringLiteral("Ключ 1: 1111 - 1111 - 1111 - 42 - 01"));

    image.settings.keys[1] = Key(0x02, 0x43);
    // Slot 2 becomes empty because its k7 is 0; slots 0 and 1 are taken, so the new key goes to
    // slot 2.
    image.settings.keys[2].k[7] = 0x00;        // k7 of 0x00 marks an empty slot too
    image.status.lastKey = Key(0x03, 0x44);
    dlg.Device().RememberKey();
    EXPECT_EQ(image.settings.keys[2], Key(0x03, 0x44));

    // All slots taken, counters 5, 3, 3, 9, then larger: slot 1 gives way and
    // takes the largest counter.
    const std::uint16_t firstCounters[] = {5, 3, 3, 9};
    // All slots are full, with counters 5, 3, 3, 9, then 14 to 25.
    for (int slot = 0; slot < 16; ++slot) {
        image.settings.keys[slot] = Key(static_cast<std::uint8_t>(0x10 + slot), 0x50);
        image.settings.keyCounter[slot].Set(slot < 4 ? firstCounters[slot] : static_cast<std::uint16_t>(10 + slot));
    }
    image.status.lastKey = Key(0x77, 0x78);
    dlg.Device().RememberKey();
    // Slots 1 and 2 tie at the smallest counter, 3, and the first, slot 1, gives way; it takes 25,
    // the largest counter.
    EXPECT_EQ(image.settings.keys[1], Key(0x77, 0x78));
    EXPECT_EQ(image.settings.keyCounter[1].Get(), 25);
    EXPECT_EQ(image.settings.keys[2], Key(0x12, 0x50));
    EXPECT_EQ(Text(dlg, "key2"), QStringLiteral("Ключ 2: 1111 - 1111 - 1111 - 78 - 77"));
}

TEST_F(TesmarkDlgTest, ClearKeysAsksFirstAndChangesOnlyTheImage)
{
    // Key 1 is set so that the test can see it kept or cleared.
    SetControllerBytes(128, QByteArray::fromHex("0123456789abcdef"));
    auto dlg = OpenLoaded();
    auto* clear = Find<QPushButton>(*dlg, "clearKeys");

    T_ANSWER answer;
    AnswerNextBox(&answer, QMessageBox::No);
    QTest::mouseClick(clear, Qt::LeftButton);
    // After No, the keys stay.
    EXPECT_EQ(answer.text, QStringLiteral("Вы уверены, что хотите удалить все ключи?"));
    EXPECT_EQ(answer.icon, QMessageBox::Question);
    EXPECT_EQ(answer.defaultButton, QStringLiteral("Нет"));
    EXPECT_EQ(Text(*dlg, "key1"), QStringLiteral("Ключ 1: 2345 - 6789 - ABCD - EF - 01"));

    AnswerNextBox(&answer, QMessageBox::Yes);
    QTest::mouseClick(clear, Qt::LeftButton);
    // After Yes, all sixteen labels show the empty suffix.
    for (int slot = 1; slot <= 16; ++slot) {
        const QByteArray name = "key" + QByteArray::number(slot);
        EXPECT_EQ(Text(*dlg, name.constData()), QStringLiteral("Ключ %1").arg(slot) + kEmptyKey);
    }
    // 16 keys of 8 bytes each, 128 bytes, all 0xFF in the image.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(dlg->Device().image.settings.keys), 128), QByteArray(128, '\xFF'));
    // Register 64 is byte 128, key 1's first register, and it is unchanged.
    EXPECT_EQ(registers.Holding(64), 0x0123);   // the controller keeps its keys until "Запись"
}

// The tilt and light limits show their values beside their sliders, as the
// temperature limits do: tilt in the sensor's units, light in per cent.
TEST_F(TesmarkDlgTest, TiltAndLightLimitsShowTheirValues)
{
    auto dlg = OpenLoaded();
    // The defaults from the emulator: 4096 - 2296 = 1800 and 4096 - 996 = 3100.
    EXPECT_EQ(Text(*dlg, "angle1LowerText"), QStringLiteral("1800"));
    EXPECT_EQ(Text(*dlg, "angle3UpperText"), QStringLiteral("3100"));
    EXPECT_EQ(Text(*dlg, "lightText"), QStringLiteral("50.0 %"));
    Slider(*dlg, "angle2Upper")->setValue(1000);
    // 4096 - 1000 = 3096.
    EXPECT_EQ(Text(*dlg, "angle2UpperText"), QStringLiteral("3096"));
    Slider(*dlg, "light")->setValue(1024);
    // (4096 - 1024) / 4096 = 75.0 %, just as 2048 gives 50.0 %.
    EXPECT_EQ(Text(*dlg, "lightText"), QStringLiteral("75.0 %"));
}

TEST_F(TesmarkDlgTest, SliderPairsKeepTheirGap)
{
    // With no port, no read overrides the slider values set below.
    UsePort(QStringLiteral("/nonexistent/tty"));
    // Tilt pairs stay at least 100 apart and temperature pairs 200. A moved thumb pushes the other
    // one (1550 pushes 1500 to 1450); when the other is at its end, the moved thumb stops (at 1096
    // over 996).
    const struct
    {
        const char* left;
        const char* right;
        int leftBefore, rightBefore;
        bool moveLeft;
        int to;
        int leftAfter, rightAfter;
        const char* lowerText;   // of the temperature pairs
        const char* upperText;
    } cases[] = {
        {"angle1Lower", "angle1Upper", 2296, 1500, true, 1550, 1550, 1450, nullptr, nullptr},
        {"angle1Lower", "angle1Upper", 2296, 996, true, 1050, 1096, 996, nullptr, nullptr},
        {"angle2Lower", "angle2Upper", 2050, 996, false, 2000, 2100, 2000, nullptr, nullptr},
        {"angle3Lower", "angle3Upper", 2296, 996, false, 2250, 2296, 2196, nullptr, nullptr},
        {"angle3Lower", "angle3Upper", 2296, 996, true, 1096, 1096, 996, nullptr, nullptr},
        {"temperature1Lower", "temperature1Upper", 1440, 0, false, 1300, 1440, 1240, "temperature1LowerText",
         "temperature1UpperText"},
        {"temperature2Lower", "temperature2Upper", 1440, 0, true, 150, 200, 0, "temperature2LowerText",
         "temperature2UpperText"},
        {"temperature2Lower", "temperature2Upper", 1000, 500, true, 900, 900, 500, "temperature2LowerText",
         "temperature2UpperText"},
    };
    CTesmarkDlg dlg;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + std::to_string(c.to));
        CProSliderCtrl* left = Slider(dlg, c.left);
        CProSliderCtrl* right = Slider(dlg, c.right);
        left->setValue(c.leftBefore);
        right->setValue(c.rightBefore);
        (c.moveLeft ? left : right)->setSliderPosition(c.to);   // as a drag of the thumb does
        // The thumb is moved as a drag would move it.
        EXPECT_EQ(left->value(), c.leftAfter);
        EXPECT_EQ(right->value(), c.rightAfter);
        if (c.lowerText) {
            // The texts follow the positions as 1440 minus the value.
            EXPECT_EQ(Text(dlg, c.lowerText), TemperatureText(1440 - c.leftAfter));
            EXPECT_EQ(Text(dlg, c.upperText), TemperatureText(1440 - c.rightAfter));
        }
    }
    // Case 6 left the pair at 1440 and 1240: 1440 - 1240 = 200, and 200 / 8 - 55 = -30.0.
    EXPECT_EQ(Text(dlg, "temperature1LowerText"), QStringLiteral("-55.0 °C"));
    EXPECT_EQ(Text(dlg, "temperature1UpperText"), QStringLiteral("-30.0 °C"));

    // Keys move the thumb through the same rule.
    Slider(dlg, "angle1Lower")->setValue(1600);
    Slider(dlg, "angle1Upper")->setValue(1500);
    Slider(dlg, "angle1Upper")->setFocus();
    // The key step moves the upper thumb to 1501, which pushes the lower one to 1601.
    QTest::keyClick(Slider(dlg, "angle1Upper"), Qt::Key_Down);
    EXPECT_EQ(Slider(dlg, "angle1Lower")->value(), 1601);
}

TEST_F(TesmarkDlgTest, PortButtonReopensThePortAndReadsEverythingAgain)
{
    auto dlg = OpenLoaded();
    dlg->SetDevicePatterns({});
    // The dialog comes with the port closed and the poll stopped; cancelling
    // it still reopens the port from the stored settings.
    bool shown = false;
    // The dialog opens with the port closed and the poll stopped.
    auto cancelDialog = [&](CRS232SetupDlg* dialog) {
        shown = true;
        EXPECT_FALSE(dlg->Device().master.IsOpen());
        EXPECT_FALSE(dlg->Device().portReady);
        EXPECT_FALSE(dlg->PollTimer()->isActive());
        dialog->reject();
    };
    WhenModal<CRS232SetupDlg>(cancelDialog);
    QTest::mouseClick(Find<QPushButton>(*dlg, "port"), Qt::LeftButton);
    EXPECT_TRUE(shown);
    // The port is reopened but the settings are not yet loaded; the slow tick reads them.
    EXPECT_TRUE(dlg->Device().portReady);
    EXPECT_FALSE(dlg->Device().settingsLoaded);
    EXPECT_EQ(Period(*dlg), 1600);

    // A port that does not open is tried again on every slow tick.
    UsePort(QStringLiteral("/nonexistent/tty"));
    WhenModal<CRS232SetupDlg>(cancelDialog);
    QTest::mouseClick(Find<QPushButton>(*dlg, "port"), Qt::LeftButton);
    EXPECT_FALSE(dlg->Device().portReady);
    EXPECT_EQ(Period(*dlg), 1600);
}

TEST_F(TesmarkDlgTest, EscapeAndEnterCloseTheWindowUnlessThePortIsNoNumber)
{
    {
        CTesmarkDlg dlg;
        dlg.show();
        // With no edits, Escape closes the window and the port.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_FALSE(dlg.Device().master.IsOpen());
    }
    CTesmarkDlg dlg;
    dlg.show();
    auto* port = Find<QLineEdit>(dlg, "serverPort");
    port->clear();
    port->setFocus();
    T_ANSWER answer;
    AnswerNextBox(&answer, QMessageBox::Ok);
    // Return with an empty port is refused with a box, and the window stays.
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_EQ(answer.text, QStringLiteral("Введите положительное целое число."));
    EXPECT_TRUE(dlg.isVisible());

    port->setText(QStringLiteral("7000"));
    // A valid port is accepted and stored as 7000.
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Device().serverPort, 7000u);
}


TEST_F(TesmarkDlgTest, AStopSignalClosesTheWindowThroughAnOpenQuestion)
{
    // Key 1 is set so that the test can see it kept.
    SetControllerBytes(128, QByteArray::fromHex("0123456789abcdef"));
    auto dlg = OpenLoaded();
    ASSERT_TRUE(dlg->Device().master.IsOpen());
    bool asked = false;
    // Runs once exec's loop is running.
    QTimer::singleShot(0, dlg.get(), [&] {
        // The window's loop runs; "Удалить ключи" opens its question, and
        // the stop arrives while the question waits for an answer.
        QTimer::singleShot(0, dlg.get(), [&] {
            asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
            dlg->CloseOnStopSignal();
        });
        // The click returns only after the question closes.
        QTest::mouseClick(Find<QPushButton>(*dlg, "clearKeys"), Qt::LeftButton);
    });
    // Should the question stay open, it is answered late, so that the test
    // fails instead of hanging.
    bool leftOpen = false;
    // After 10 s a question still open is answered, so the test fails instead of hanging.
    QTimer::singleShot(10000, dlg.get(), [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            leftOpen = true;
            box->button(QMessageBox::No)->click();
        }
        dlg->reject();
    });
    EXPECT_EQ(dlg->exec(), QDialog::Rejected);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(leftOpen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The stop also closes the port.
    EXPECT_FALSE(dlg->Device().master.IsOpen());
    // The question counts as not answered yes: the keys stay.
    EXPECT_EQ(Text(*dlg, "key1"), QStringLiteral("Ключ 1: 2345 - 6789 - ABCD - EF - 01"));
}

} // namespace
