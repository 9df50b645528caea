// The port settings dialog on pseudo-terminals standing in for serial ports,
// and the main window's port change around it with the controller emulator.
#include "tests/support/temp_env.h"
#include "tests/tool/controller_fixture.h"
#include "tests/tool/modal_helpers.h"
#include "common/serial_device.h"
#include "tool/ui/line_settings_dlg.h"
#include "tool/ui/rs232_setup_dlg.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <map>

#include <pty.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose other end stands open: a free port at Path().
class CPty
{
public:
    // Opens a master and slave pair and closes the slave at once, so nothing here holds the port
    // and the dialog can open it through the path. The master stays open so the device goes on
    // existing. If openpty fails, the path stays empty, which SetUp asserts against.
    CPty()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            ::close(slave);
            path_ = QString::fromLocal8Bit(name);
        }
    }
    // The guard skips the close when openpty failed and the descriptor is still -1.
    ~CPty()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    // Copies are deleted because two objects would close the same master descriptor in their
    // destructors.
    CPty(const CPty&) = delete;
    CPty& operator=(const CPty&) = delete;
    const QString& Path() const { return path_; }

private:
    int master_ = -1;
    QString path_;
};

// Each call builds a fresh store for the tool's settings, so values written through one call are
// read back through the next.
CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kToolProgram)); }
QString Rs232() { return QString::fromUtf16(Settings::kRs232Section); }
QString Key(const char16_t* value) { return QString::fromUtf16(value); }

// Every one of COM0 .. COM9 leads where the test says, the others nowhere,
// so that no device of the machine is listed.
void MapComPorts(const std::map<int, QString>& ports)
{
    // Only the ten names COM0 to COM9 are written. COM12, set in SetUp, stays as it is, so the
    // ports-from-ten-up rule can be checked against a port that really opens.
    CSettingsStore store = Store();
    for (int n = 0; n < 10; ++n) {
        const auto port = ports.find(n);
        // An unmapped number points at a path that cannot open, so it drops out of the list. That
        // also overrides any mapping left from an earlier call, which is how MapComPorts({})
        // empties the list.
        store.WriteString(QString::fromUtf16(Settings::kPortsSection), QStringLiteral("COM%1").arg(n),
                          port != ports.end() ? port->second : QStringLiteral("/nonexistent/com%1").arg(n));
    }
}

// The five stored values, as text; absent ones empty.
QStringList StoredRs232()
{
    // The order is port, baud rate, data size, stop bits and parity. The expected lists in the OK
    // test follow that order; for example, the fourth item is the stop setting, still empty before
    // OK.
    const CSettingsStore store = Store();
    QStringList values;
    for (const char16_t* name : {Settings::kRs232Port, Settings::kRs232Baudrate, Settings::kRs232Size,
                                 Settings::kRs232Stop, Settings::kRs232Parity})
        values.append(store.GetString(Rs232(), Key(name), QString()));
    return values;
}

// Returns the combo's item texts in display order, so the comparisons also check the order of the
// list.
QStringList Entries(const QComboBox* combo)
{
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.append(combo->itemText(i));
    return entries;
}

// Looks a widget up by object name. A missing one records a non-fatal failure naming it, and the
// null result goes back to the caller.
template <typename T = QWidget>
T* Child(const QWidget& parent, const char* name)
{
    auto* widget = parent.findChild<T*>(QLatin1StringView(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

class RS232SetupTest : public ::testing::Test
{
protected:
    // Clearing the whole program's settings first means every test starts with nothing stored. The
    // nullptr case of the listing test relies on that.
    void SetUp() override
    {
        QSettings(QString::fromUtf16(Settings::kOrganisation), QString::fromUtf16(Settings::kToolProgram)).clear();
        // The four pseudo-terminals are made as members before SetUp runs. An empty path means
        // openpty failed, and there is no point going on.
        ASSERT_FALSE(com1.Path().isEmpty());
        ASSERT_FALSE(com3.Path().isEmpty());
        ASSERT_FALSE(com5.Path().isEmpty());
        ASSERT_FALSE(com12.Path().isEmpty());
        // COM12 is written here, outside the range MapComPorts covers. It leads to a working
        // device, yet it must never be listed.
        Store().WriteString(QString::fromUtf16(Settings::kPortsSection), QStringLiteral("COM12"), com12.Path());
        MapComPorts({{1, com1.Path()}, {3, com3.Path()}, {5, com5.Path()}});
        // COM5 is held by another program.
        ASSERT_TRUE(held.Open(com5.Path().toStdString()));
    }

    // COM1, COM3 and COM5 are the mapped ports. The held device keeps COM5 open, so the dialog's
    // list is COM1 and COM3 until it is closed.
    CPty com1, com3, com5, com12;
    CSerialDevice held;
};

// The dialog lists only the COM ports that open and selects the entry matching the stored port,
// falling back to the first entry.
TEST_F(RS232SetupTest, ListsThePortsThatOpenAndSelectsTheStoredOne)
{
    // The order of cases matters. Each stored value stays in the settings for the next case, so
    // the nullptr case must come first, while nothing is stored yet.
    const struct
    {
        const char* stored;   // nullptr: nothing stored
        const char* selected;
    } cases[] = {
        {nullptr, "COM1"}, {"COM1", "COM1"}, {"com3", "COM3"}, {"COM7", "COM1"},
        {"COM12", "COM1"},   // ports from 10 up are never listed
        {"COM", "COM3"},     // names beginning with it are looked for from the second entry
        {"", "COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored)
            Store().WriteString(Rs232(), Key(Settings::kRs232Port), QString::fromLatin1(c.stored));
        // An empty pattern list leaves only the COM ports, so devices found by path play no part
        // here.
        CRS232SetupDlg dialog(nullptr, {});
        auto* ports = Child<QComboBox>(dialog, "ports");
        EXPECT_EQ(Entries(ports), (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3")}));
        EXPECT_EQ(ports->currentText(), QString::fromLatin1(c.selected));
        // PortName reports the same choice as the combo, without any button being pressed.
        EXPECT_EQ(dialog.PortName(), QString::fromLatin1(c.selected));
    }
    // The held port is listed once it is free.
    held.Close();
    // The list is built when the dialog is constructed, so a new dialog is needed to see COM5 once
    // it is released.
    CRS232SetupDlg dialog(nullptr, {});
    EXPECT_EQ(Entries(Child<QComboBox>(dialog, "ports")),
              (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3"), QStringLiteral("COM5")}));
}

// Devices found by the path patterns follow the COM ports, and a device already listed under
// another name is dropped.
TEST_F(RS232SetupTest, DevicesByPathFollowTheComPortsEachDeviceOnce)
{
    // Three extra pseudo-terminals give devices that only the patterns reach. All the links are
    // made in a fresh temporary folder.
    CPty adapter, usb2, usb10;
    const QString dir = MakeTempFolder();
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("by-id")));
    const struct
    {
        const char* link;
        QString target;
    } links[] = {
        {"by-id/usb-Adapter_A-if00-port0", adapter.Path()},
        {"ttyUSB0", com1.Path()},       // COM1 by another name
        {"ttyUSB1", adapter.Path()},    // listed by its stable name already
        {"ttyUSB2", usb2.Path()},
        {"ttyUSB10", usb10.Path()},
        {"ttyACM0", QStringLiteral("/nonexistent/acm0")},
    };
    for (const auto& l : links)
        ASSERT_TRUE(QFile::link(l.target, dir + u'/' + QLatin1StringView(l.link))) << l.link;
    // The patterns stand in for the default places checked at the end. They also set the order:
    // by-id first, then ttyUSB, then ttyACM.
    const QStringList patterns = {dir + QStringLiteral("/by-id/*"), dir + QStringLiteral("/ttyUSB*"),
                                  dir + QStringLiteral("/ttyACM*")};

    const QString usb2Name = dir + QStringLiteral("/ttyUSB2");
    const QString usb10Name = dir + QStringLiteral("/ttyUSB10");
    // ttyUSB0 is missing because its device is COM1. ttyUSB1 is missing because the by-id link
    // already lists the adapter, and ttyACM0 because its target does not exist. ttyUSB2 comes
    // before ttyUSB10, so a plain text sort of the names would not give this list.
    const QStringList expected = {QStringLiteral("COM1"), QStringLiteral("COM3"),
                                  dir + QStringLiteral("/by-id/usb-Adapter_A-if00-port0"), usb2Name, usb10Name};
    // A stored path selects that very device, not one whose name goes on from it.
    for (const QString& stored : {usb10Name, QString(dir + QStringLiteral("/ttyUSB1")), usb2Name}) {
        Store().WriteString(Rs232(), Key(Settings::kRs232Port), stored);
        CRS232SetupDlg dialog(nullptr, patterns);
        auto* ports = Child<QComboBox>(dialog, "ports");
        // Joining the lists into single strings makes a failure print both lists in full.
        EXPECT_EQ(Entries(ports).join(u' ').toStdString(), expected.join(u' ').toStdString());
        // The stored ttyUSB1 is not an entry, because its device is listed under the by-id name.
        // The prefix search then finds ttyUSB10, whose name begins with ttyUSB1. A stored ttyUSB10
        // or ttyUSB2 selects itself.
        const QString selected = stored.endsWith(QStringLiteral("ttyUSB1")) ? usb10Name : stored;
        EXPECT_EQ(ports->currentText(), selected) << stored.toStdString();
    }
    // The default places are those of the machine's own serial devices.
    EXPECT_EQ(CRS232SetupDlg::DefaultPatterns(),
              (QStringList{QStringLiteral("/dev/serial/by-id/*"), QStringLiteral("/dev/ttyUSB*"),
                           QStringLiteral("/dev/ttyACM*")}));
}

// OK writes all five values and Cancel writes none, even after the line editor has been accepted.
TEST_F(RS232SetupTest, OkStoresTheFiveValuesAndCancelStoresNothing)
{
    // The stop setting is left unwritten, so its empty slot shows how OK fills in a missing value.
    // COM7 is not listed, so OK must replace it.
    CSettingsStore store = Store();
    store.WriteString(Rs232(), Key(Settings::kRs232Port), QStringLiteral("COM7"));
    store.WriteInt(Rs232(), Key(Settings::kRs232Baudrate), 19200);
    store.WriteInt(Rs232(), Key(Settings::kRs232Size), 7);
    store.WriteInt(Rs232(), Key(Settings::kRs232Parity), 2);
    const QStringList before = StoredRs232();
    ASSERT_EQ(before, (QStringList{QStringLiteral("COM7"), QStringLiteral("19200"), QStringLiteral("7"), QString(),
                                   QStringLiteral("2")}));

    // Changes of the port and of the line, then Cancel.
    for (const bool lineCancelled : {true, false}) {
        CRS232SetupDlg dialog(nullptr, {});
        Child<QComboBox>(dialog, "ports")->setCurrentIndex(1);
        EXPECT_EQ(dialog.PortName(), QStringLiteral("COM3"));
        // The handler has to be armed before the click that opens the editor, because the editor's
        // exec blocks until the editor is answered.
        WhenModal<CLineSettingsDlg>([lineCancelled](CLineSettingsDlg* editor) {
            Child<QComboBox>(*editor, "baudRate")->setCurrentText(QStringLiteral("9600"));
            Child<QComboBox>(*editor, "stopBits")->setCurrentIndex(2);
            lineCancelled ? editor->reject() : editor->accept();
        });
        Child<QPushButton>(dialog, "lineSetup")->click();
        // The dialog's line record starts from the stored 19200. Only an accepted editor changes
        // it to 9600, and the outer Cancel then throws that away as well.
        EXPECT_EQ(dialog.Line().baudRate, lineCancelled ? 19200u : 9600u);
        WhenModal<CRS232SetupDlg>([](CRS232SetupDlg* d) { Child<QPushButton>(*d, "cancel")->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_EQ(StoredRs232(), before);
    }

    // OK with nothing changed writes all five, the first port for the missing one.
    {
        // With the editor untouched, OK stores the selected COM1 in place of COM7, keeps 19200, 7
        // and parity 2, and writes 0 for the missing stop setting.
        CRS232SetupDlg dialog(nullptr, {});
        WhenModal<CRS232SetupDlg>([](CRS232SetupDlg* d) { Child<QPushButton>(*d, "ok")->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(StoredRs232(), (QStringList{QStringLiteral("COM1"), QStringLiteral("19200"), QStringLiteral("7"),
                                              QStringLiteral("0"), QStringLiteral("2")}));
    }

    // The line editor shows the record and offers only speeds the system sets.
    CRS232SetupDlg dialog(nullptr, {});
    Child<QComboBox>(dialog, "ports")->setCurrentIndex(1);
    WhenModal<CLineSettingsDlg>([](CLineSettingsDlg* editor) {
        auto* speeds = Child<QComboBox>(*editor, "baudRate");
        QStringList offered;
        // The speed list is exactly the rates SettableBaudRates returns, in that order.
        for (const std::uint32_t rate : SettableBaudRates())
            offered.append(QString::number(rate));
        EXPECT_EQ(Entries(speeds), offered);
        EXPECT_EQ(speeds->currentText(), QStringLiteral("19200"));
        EXPECT_EQ(Child<QComboBox>(*editor, "dataBits")->currentText(), QStringLiteral("7"));
        EXPECT_EQ(Child<QComboBox>(*editor, "parity")->currentText(), QStringLiteral("Чёт"));
        // The stored stop value 0 shows as "1". Parity 2 shows as the third of the five entries,
        // so parity is kept as a position in that list.
        EXPECT_EQ(Child<QComboBox>(*editor, "stopBits")->currentText(), QStringLiteral("1"));
        EXPECT_EQ(Entries(Child<QComboBox>(*editor, "parity")),
                  (QStringList{QStringLiteral("Нет"), QStringLiteral("Нечёт"), QStringLiteral("Чёт"),
                               QStringLiteral("Маркер"), QStringLiteral("Пробел")}));
        speeds->setCurrentText(QStringLiteral("57600"));
        Child<QComboBox>(*editor, "dataBits")->setCurrentText(QStringLiteral("8"));
        Child<QComboBox>(*editor, "parity")->setCurrentText(QStringLiteral("Нечёт"));
        // Choosing "2" stores stop value 2, and the second parity entry stores 1, as the final
        // comparison shows.
        Child<QComboBox>(*editor, "stopBits")->setCurrentText(QStringLiteral("2"));
        Child<QPushButton>(*editor, "ok")->click();
    });
    Child<QPushButton>(dialog, "lineSetup")->click();
    WhenModal<CRS232SetupDlg>([](CRS232SetupDlg* d) { Child<QPushButton>(*d, "ok")->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(StoredRs232(), (QStringList{QStringLiteral("COM3"), QStringLiteral("57600"), QStringLiteral("8"),
                                          QStringLiteral("2"), QStringLiteral("1")}));
}

// With no port that opens, the list is empty and shows the placeholder instead. OK then rejects
// and leaves the stored COM4 in place.
TEST_F(RS232SetupTest, WithoutAnyPortTheDialogSaysSoAndOkStoresNothing)
{
    // An empty map sends COM0 to COM9 to paths that cannot open. COM12 still opens, but it is
    // never listed.
    MapComPorts({});
    Store().WriteString(Rs232(), Key(Settings::kRs232Port), QStringLiteral("COM4"));
    const QStringList before = StoredRs232();
    CRS232SetupDlg dialog(nullptr, {});
    auto* ports = Child<QComboBox>(dialog, "ports");
    EXPECT_EQ(ports->count(), 0);
    EXPECT_EQ(ports->placeholderText(), QStringLiteral("Последовательный порт не найден"));
    WhenModal<CRS232SetupDlg>([](CRS232SetupDlg* d) { Child<QPushButton>(*d, "ok")->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(StoredRs232(), before);
}

// Checks the dialog's title, captions, control ids and button look, and that every button fits its
// caption and stays inside the dialog.
TEST_F(RS232SetupTest, TheDialogKeepsItsTemplate)
{
    CRS232SetupDlg dialog(nullptr, {});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Установки порта"));
    const struct
    {
        const char* name;
        int id;
        const char* text;
    } controls[] = {{"ports", 15010, nullptr}, {"lineSetup", 15011, "Параметры линии"}, {"ok", 1, "ОК"},
                    {"cancel", 2, "Отмена"}};
    for (const auto& c : controls) {
        // Child's default type QWidget finds the combo and the buttons alike. The cast below then
        // singles out the buttons for the caption checks.
        QWidget* control = Child(dialog, c.name);
        EXPECT_EQ(control->property("controlId").toInt(), c.id) << c.name;
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
            EXPECT_FALSE(button->icon().isNull());
            EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
            // Picture and caption fit.
            EXPECT_GE(button->width(), button->sizeHint().width()) << c.name;
            EXPECT_LE(button->geometry().right(), dialog.width()) << c.name;
        }
    }
    EXPECT_EQ(Child<QLabel>(dialog, "portCaption")->text(), QStringLiteral("Выбор порта"));
}

// The main window around the dialog, with the controller emulator.
class PortChangeTest : public CControllerTest
{
};

TEST_F(PortChangeTest, APortChosenInTheDialogIsOpenedAndReadAgain)
{
    // The fixture's link path becomes COM3, the only port listed. Stored COM1 now leads nowhere,
    // so the window starts without an open port.
    MapComPorts({{3, QString::fromStdString(link.Path())}});
    Store().WriteString(Rs232(), Key(Settings::kRs232Port), QStringLiteral("COM1"));
    CTesmarkDlg dlg;
    // Empty device patterns keep the machine's own serial devices out of the list the dialog
    // shows.
    dlg.SetDevicePatterns({});
    ASSERT_FALSE(dlg.Device().portReady);
    WhenModal<CRS232SetupDlg>([](CRS232SetupDlg* dialog) {
        EXPECT_EQ(Entries(Child<QComboBox>(*dialog, "ports")), QStringList{QStringLiteral("COM3")});
        Child<QPushButton>(*dialog, "ok")->click();
    });
    // The click opens the port dialog modally, and the handler armed above answers it with OK.
    QTest::mouseClick(Child<QPushButton>(dlg, "port"), Qt::LeftButton);
    EXPECT_EQ(Store().GetString(Rs232(), Key(Settings::kRs232Port), QString()), QStringLiteral("COM3"));
    EXPECT_TRUE(dlg.Device().portReady);
    // Once the port is open, polling runs at 1600 ms. A single poll is then enough for the
    // controller's settings to be read through the new port.
    EXPECT_EQ(dlg.PollTimer()->interval(), 1600);
    dlg.Device().PollStatus();
    EXPECT_TRUE(dlg.Device().settingsLoaded);
}

// A rate the port refuses is reported in one box. Later polls retry silently, a different refused
// setting brings a new box, and so does a refusal after the port has opened in between.
TEST_F(PortChangeTest, LineSettingsThePortRefusesAreReportedOnce)
{
    Store().WriteInt(Rs232(), Key(Settings::kRs232Baudrate), 12345);
    CBoxWatcher boxes;
    CTesmarkDlg dlg;
    EXPECT_FALSE(dlg.Device().portReady);
    // The window is shown because the box only appears with the window. qWaitFor keeps the event
    // loop running until that one box is counted.
    dlg.show();   // the report waits for the window
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1; }));
    // The report carries the system's text for EINVAL, the rate and the device path.
    const QString reason = QString::fromLocal8Bit(std::strerror(EINVAL));
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("12345 бит/с"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(reason)) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QString::fromStdString(link.Path())));

    // The poll goes on trying without a word.
    for (int tick = 0; tick < 3; ++tick)
        dlg.Device().PollStatus();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_FALSE(dlg.Device().portReady);

    // Other settings the port refuses are reported in their turn.
    Store().WriteInt(Rs232(), Key(Settings::kRs232Baudrate), 9600);
    Store().WriteInt(Rs232(), Key(Settings::kRs232Size), 9);
    dlg.Device().PollStatus();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_TRUE(boxes.texts[1].contains(QStringLiteral("9600 бит/с, 9 бит данных"))) << boxes.texts[1].toStdString();

    // Once the port opens, a later refusal is news again.
    Store().WriteInt(Rs232(), Key(Settings::kRs232Size), 8);
    dlg.Device().PollStatus();
    EXPECT_TRUE(dlg.Device().portReady);
    dlg.Device().ClosePort();
    Store().WriteInt(Rs232(), Key(Settings::kRs232Size), 9);
    dlg.Device().PollStatus();
    EXPECT_EQ(boxes.texts.size(), 3u);
    // Closes the window that show() opened, so nothing is left standing for the next test.
    dlg.reject();
}

} // namespace
