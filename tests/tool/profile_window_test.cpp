// Profiles through the main window, against two controller emulators on
// pseudo-terminals: one controller's settings saved, loaded into a window on
// another, written and read back, and a controller compared with a file.
#include "tests/tool/controller_fixture.h"
#include "tests/tool/modal_helpers.h"
#include "tool/device/control_ids.h"
#include "tool/device/controller_read.h"
#include "tool/device/device_texts.h"
#include "tool/device/profile.h"
#include "tool/device/sms_pdu.h"
#include "tool/ui/control_marks.h"
#include "tool/ui/profile_actions.h"
#include "tool/ui/profile_compare_dlg.h"
#include "tool/ui/profile_options_dlg.h"
#include "tool/ui/sms_edit_dlg.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QDate>
#include <QDir>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

// Screenshots for a person to look at, when a folder is named for them.
void Shot(QWidget* widget, const char* name)
{
    // When OSTREL_SHOTS is unset or empty nothing is grabbed, so screenshots cost nothing in
    // ordinary runs; otherwise the widget is saved as <folder>/<name>.png.
    const QString folder = qEnvironmentVariable("OSTREL_SHOTS");
    if (!folder.isEmpty())
        widget->grab().save(folder + u'/' + QLatin1StringView(name) + QStringLiteral(".png"));
}

// The raw bytes of a settings image, reserved bytes and padding included, so two images compare
// byte for byte and a failed EXPECT_EQ prints where they differ.
QByteArray Bytes(const T_SETTINGS& s)
{
    return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// The first controller: every setting away from the emulator's defaults.
T_SETTINGS ControllerA()
{
    // Starts from all zeroes, so any byte not set below is zero rather than indeterminate.
    T_SETTINGS s{};
    // Reserved bytes get a fill of their own, so a write that fails to keep or copy them shows up
    // in the byte comparisons.
    std::memset(s.reserved98, 0xA1, sizeof s.reserved98);
    s.serverIp[0].Set(0x0A00);   // 10.0.20.30
    s.serverIp[1].Set(0x141E);
    s.serverPort.Set(49275);
    const std::uint16_t tilts[] = {1850, 2950, 1900, 2800, 2000, 2700};
    for (int i = 0; i < 6; ++i)
        s.tiltLimit[i].Set(tilts[i]);
    const std::uint16_t temperatures[] = {360, 760, 400, 840};
    for (int i = 0; i < 4; ++i)
        s.temperatureLimit[i].Set(temperatures[i]);
    s.lightLimit.Set(3000);
    s.polarityMask.Set(0b011);
    s.sirenMask.Set(0b1010'0101);
    s.gprsMask.Set(0b11'0101'1010);
    std::memcpy(s.smsPhone, "+79161112233", 12);
    std::memcpy(s.serverPhone, "+79164445566", 12);
    s.serialPrefix[0] = 0x02;
    s.serialPrefix[1] = 0x01;
    s.serialNumber[0].Set(0x0001);
    s.serialNumber[1].Set(0xAAAA);
    // Every key slot is filled with 0xFF first and only key 0 is given a value; the window later
    // shows key 6 as all FF.
    std::memset(s.keys, 0xFF, sizeof s.keys);
    s.keys[0] = T_KEY{{0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    return s;
}

// The second: its own serial number, keys, reserved bytes and settings.
T_SETTINGS ControllerB()
{
    // Zero-initialised like A; B's values differ from A's wherever a write from A's profile must
    // be visible.
    T_SETTINGS s{};
    std::memset(s.reserved98, 0xB2, sizeof s.reserved98);
    s.reserved58[0] = 0x5B;
    s.serverIp[0].Set(0xC0A8);
    s.serverIp[1].Set(0x0101);
    s.serverPort.Set(5000);
    for (int i = 0; i < 6; ++i)
        s.tiltLimit[i].Set(i % 2 ? 3100 : 1800);
    for (int i = 0; i < 4; ++i)
        s.temperatureLimit[i].Set(i % 2 ? 1440 : 0);
    s.lightLimit.Set(2048);
    std::memcpy(s.smsPhone, "+79100000000", 12);
    std::memcpy(s.serverPhone, "+79100000000", 12);
    s.keyCounter[3].Set(9);
    s.serialPrefix[0] = 0x02;
    s.serialPrefix[1] = 0x01;
    s.serialNumber[0].Set(0x0002);
    s.serialNumber[1].Set(0xBBBB);
    std::memset(s.keys, 0xFF, sizeof s.keys);
    s.keys[5] = T_KEY{{0x01, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33}};
    return s;
}

// One text per slot, each ending in the first 20 characters of its occasion, so every slot's text
// differs from the others.
T_SMSTEXTS TextsA()
{
    T_SMSTEXTS texts;
    for (int n = 0; n < kSmsTextCount; ++n)
        texts[n] = QStringLiteral("Отделение 5, АТМ 12: %1").arg(SmsOccasion(n).left(20));
    return texts;
}

class ProfileWindowTest : public CControllerTest
{
protected:
    // The base fixture's controller stays the default port, and B gets a pseudo-terminal of its
    // own. Every profile in a test goes to bank.json in a temporary folder that is removed with
    // the fixture.
    void SetUp() override
    {
        CControllerTest::SetUp();
        ASSERT_TRUE(linkB.StartOnPty());
        ASSERT_TRUE(folder.isValid());
        profilePath = folder.filePath(QStringLiteral("bank.json"));
    }

    // Loads the first 256 bytes of the image into holding registers 0..127, high byte first: bytes
    // 0x12, 0x34 become register 0 = 0x1234.
    static void Put(CControllerRegisters& r, const T_SETTINGS& s)
    {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&s);
        for (std::uint16_t n = 0; n < 128; ++n)
            r.SetHolding(n, static_cast<std::uint16_t>(b[2 * n] << 8 | b[2 * n + 1]));
    }
    // Reverses Put: register n becomes bytes 2n (high) and 2n+1 (low), so Get(r) after Put(r, s)
    // gives back s's first 256 bytes.
    static T_SETTINGS Get(const CControllerRegisters& r)
    {
        T_SETTINGS s;
        auto* b = reinterpret_cast<std::uint8_t*>(&s);
        for (std::uint16_t n = 0; n < 128; ++n) {
            b[2 * n] = static_cast<std::uint8_t>(r.Holding(n) >> 8);
            b[2 * n + 1] = static_cast<std::uint8_t>(r.Holding(n) & 0xFF);
        }
        return s;
    }
    // Register n (0 .. 127) of SMS slot j: two blocks of 64, at 128 + 256j and 256 + 256j.
    static std::uint16_t SlotRegister(int slot, std::uint16_t n)
    {
        // For example, slot 1 register 10 maps to 128 + 256 + 10 = 394, and slot 1 register 70
        // maps to 256 + 256 + 6 = 518.
        return static_cast<std::uint16_t>(n < 64 ? 128 + 256 * slot + n : 256 + 256 * slot + (n - 64));
    }
    // Builds each slot's PDU from its text with the given settings, then stores the PDU's 256
    // bytes big-endian across the slot's two register blocks.
    static void PutTexts(CControllerRegisters& r, const T_SMSTEXTS& texts, const T_SETTINGS& s)
    {
        for (int slot = 0; slot < kSmsTextCount; ++slot) {
            // The PDU buffer is zeroed, so bytes that BuildSmsPdu leaves untouched are zero in the
            // registers.
            T_SMSSLOT pdu{};
            BuildSmsPdu(texts[slot], s, pdu);
            for (std::uint16_t n = 0; n < 128; ++n)
                r.SetHolding(SlotRegister(slot, n), static_cast<std::uint16_t>(pdu[2 * n] << 8 | pdu[2 * n + 1]));
        }
    }
    // Gathers a slot's 128 registers back into 256 bytes, high byte first, in the same order
    // PutTexts stored them.
    static QByteArray Slot(const CControllerRegisters& r, int slot)
    {
        QByteArray bytes;
        for (std::uint16_t n = 0; n < 128; ++n) {
            const std::uint16_t v = r.Holding(SlotRegister(slot, n));
            bytes.append(static_cast<char>(v >> 8));
            bytes.append(static_cast<char>(v & 0xFF));
        }
        return bytes;
    }
    // Stores the link's device path as the RS-232 port setting, so the next OpenLoaded talks to
    // that emulator.
    void UsePort(const CModbusSlaveLink& l)
    {
        Store().WriteString(Rs232(), QString::fromUtf16(Settings::kRs232Port), QString::fromStdString(l.Path()));
    }

    // Declaration order matters: slaveB holds registersB and linkB holds slaveB, and members are
    // built in this order and destroyed in reverse.
    CControllerRegisters registersB;
    CModbusSlave slaveB{registersB};
    CModbusSlaveLink linkB{slaveB};
    QTemporaryDir folder;
    QString profilePath;
};

TEST_F(ProfileWindowTest, SavedFromOneControllerLoadedWrittenAndReadBackOnAnotherKeepingItsSerial)
{
    Put(registers, ControllerA());
    PutTexts(registers, TextsA(), ControllerA());
    Put(registersB, ControllerB());
    PutTexts(registersB, T_SMSTEXTS{}, ControllerB());
    registersB.FreezeReadings(true);

    {
        // The block ends A's window before B's is opened on the other port.
        auto a = OpenLoaded();
        // What the window shows is saved, an edit since the read included.
        Find<QCheckBox>(*a, "sensor3Gprs")->setChecked(false);
        ASSERT_TRUE(a->Profiles()->SaveProfile(profilePath, false, false));
    }
    // Saving reads only what the window holds; the controller is not written.
    EXPECT_EQ(registers.WriteCount(), 0u);
    T_SETTINGS expectedA = ControllerA();
    // The expected image is A's with bit 7 of the GPRS mask cleared; all other fields are as put
    // into A's registers.
    expectedA.gprsMask.Set(expectedA.gprsMask.Get() & ~(1u << 7));

    UsePort(linkB);
    auto b = OpenLoaded();
    // Saved with both flags false, the profile carries no serial number but does carry the SMS
    // texts.
    const std::optional<CProfile> profile = b->Profiles()->ReadProfile(profilePath);
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->hasSerial);
    ASSERT_TRUE(profile->smsTexts);
    ASSERT_TRUE(b->Profiles()->LoadProfile(*profile, true, true));

    // The window shows the profile; the controller has not been written.
    EXPECT_EQ(Find<QLineEdit>(*b, "serverPort")->text(), QStringLiteral("49275"));
    EXPECT_EQ(Find<QLineEdit>(*b, "smsPhone")->text(), QStringLiteral("+7(916)111-22-33"));
    // The tilt slider runs inverted: a limit of 1850 sits at position 4096 - 1850 = 2246.
    EXPECT_EQ(b->Position(IDC_TILT1_LOWER), 4096 - 1850);
    EXPECT_EQ(Find<QLabel>(*b, "temperature1LowerText")->text(), QStringLiteral("-10.0 °C"));
    EXPECT_FALSE(Find<QCheckBox>(*b, "sensor3Gprs")->isChecked());
    // Loading changes the window, but the status still ends in B's own serial.
    EXPECT_TRUE(Find<QLabel>(*b, "status")->text().endsWith(QStringLiteral("01.02-0002-BBBB")));
    EXPECT_EQ(registersB.WriteCount(), 0u);
    Shot(b.get(), "window_after_load");

    // "Запись": the profile's settings, and the second controller's own
    // serial number, keys, key counters and reserved bytes.
    QTest::mouseClick(Find<QPushButton>(*b, "write"), Qt::LeftButton);
    // Only the fields in SettingFields are taken from A's image; serial, keys, key counters and
    // reserved bytes outside them stay B's.
    T_SETTINGS expectedB = ControllerB();
    for (const T_SETTINGFIELD& field : SettingFields())
        CopyField(field, expectedA, expectedB);
    EXPECT_EQ(Bytes(Get(registersB)), Bytes(expectedB));

    // Read back, the window shows what was written and the controller
    // matches the profile.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        b->Device().PollStatus();
        return b->Device().settingsLoaded;
    }));
    EXPECT_EQ(Bytes(b->Device().image.settings), Bytes(expectedB));
    EXPECT_TRUE(Find<QLabel>(*b, "status")->text().endsWith(QStringLiteral("01.02-0002-BBBB")));

    // The SMS texts go through the SMS editor, once confirmed there; the
    // PDUs are addressed to the phone just written.
    ASSERT_TRUE(b->Profiles()->PendingSmsTexts());
    // They were loaded for B: another controller's editor would not see them.
    EXPECT_EQ(b->Profiles()->PendingSmsSerial(), QStringLiteral("01.02-0002-BBBB"));
    // Pending texts are tied to B's serial; asking for A's serial yields nothing.
    EXPECT_EQ(b->Profiles()->PendingSmsTextsFor(QStringLiteral("01.02-0001-AAAA")), nullptr);
    // The editor handler is armed inside the box handler, so it catches only an editor that opens
    // after the box is confirmed with Ok.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
            // The slot reads finish before the fields are checked, so the texts shown are the
            // profile's proposal placed over what was read.
            ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
            EXPECT_EQ(Find<QLineEdit>(*editor, "smsText0")->text(), TextsA()[0]);
            EXPECT_EQ(Find<QLabel>(*editor, "status")->text(),
                      QStringLiteral("Тексты из профиля: «ОК» запишет их в устройство."));
            Shot(editor, "sms_editor_proposed");
            Find<QPushButton>(*editor, "ok")->click();
        });
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(Find<QPushButton>(*b, "sendSms"), Qt::LeftButton);
    // Confirming in the editor uses up the pending texts.
    EXPECT_FALSE(b->Profiles()->PendingSmsTexts());
    // Only the SMS phone is set, the one written to B from A's profile, so the expected PDUs
    // depend on that phone alone.
    T_SETTINGS addressed{};
    std::memcpy(addressed.smsPhone, "+79161112233", 12);
    for (int slot = 0; slot < kSmsTextCount; ++slot) {
        T_SMSSLOT pdu{};
        BuildSmsPdu(TextsA()[slot], addressed, pdu);
        // Only the first 32 + 4 × length bytes are compared, so a 30-character text checks 152
        // bytes and the rest of the slot is left unchecked.
        EXPECT_EQ(Slot(registersB, slot).left(32 + 4 * TextsA()[slot].size()),
                  QByteArray(reinterpret_cast<const char*>(pdu.data()), 32 + 4 * TextsA()[slot].size()))
            << slot;
    }
}

TEST_F(ProfileWindowTest, ComparisonListsTheDifferencesInWordsAndMarksTheControls)
{
    Put(registers, ControllerA());
    PutTexts(registers, TextsA(), ControllerA());
    auto dlg = OpenLoaded();
    // The same controller is compared right after saving; the note checked below expects this
    // profile to hold no keys.
    ASSERT_TRUE(dlg->Profiles()->SaveProfile(profilePath, true, false));

    // The same controller: no difference.
    bool seen = false;
    WhenModal<CProfileCompareDlg>([&](CProfileCompareDlg* compare) {
        seen = true;
        EXPECT_EQ(Find<QLabel>(*compare, "summary")->text(), QStringLiteral("Устройство совпадает с профилем."));
        EXPECT_TRUE(Find<QLabel>(*compare, "note")->text().contains(QStringLiteral("Ключей в профиле нет")));
        compare->reject();
    });
    // The comparison returns true whether or not differences are found; the dialog's reject only
    // closes it.
    ASSERT_TRUE(dlg->Profiles()->CompareWithFile(profilePath));
    EXPECT_TRUE(seen);
    // With no differences, no control carries a mark.
    EXPECT_TRUE(dlg->Profiles()->Marks()->Marked().empty());

    // Someone changed the controller since: port, a threshold, a siren box,
    // the serial number and an SMS text.
    T_SETTINGS changed = ControllerA();
    changed.serverPort.Set(5001);
    changed.temperatureLimit[3].Set(880);
    changed.sirenMask.Set(changed.sirenMask.Get() ^ 1u);
    changed.serialNumber[1].Set(0xCCCC);
    // Changed settings and texts go straight into the registers, and the window's image is left as
    // it was.
    Put(registers, changed);
    T_SMSTEXTS texts = TextsA();
    texts[10] = QStringLiteral("Поставлен");
    PutTexts(registers, texts, changed);
    // Edits in the window are no part of the comparison: the controller is.
    Find<QLineEdit>(*dlg, "serverPort")->setText(QStringLiteral("1"));

    const auto writes = registers.WriteCount();
    seen = false;
    WhenModal<CProfileCompareDlg>([&](CProfileCompareDlg* compare) {
        seen = true;
        // The poll timer keeps running while the comparison dialog is open.
        EXPECT_TRUE(dlg->PollTimer()->isActive());
        const QTableWidget* table = compare->Table();
        // Exactly five rows, one per change made above: port, siren bit, upper temperature limit,
        // serial and SMS slot 10.
        ASSERT_EQ(table->rowCount(), 5);
        const QStringList rows[] = {
            {QStringLiteral("Порт сервера"), QStringLiteral("5001"), QStringLiteral("49275")},
            {QStringLiteral("Угол 1: сирена"), QStringLiteral("нет"), QStringLiteral("да")},
            {QStringLiteral("Температура 2: верхний предел"), QStringLiteral("55.0 °C"), QStringLiteral("50.0 °C")},
            {QStringLiteral("Серийный номер"), QStringLiteral("01.02-0001-CCCC"), QStringLiteral("01.02-0001-AAAA")},
            {QStringLiteral("SMS: Поставлен на охрану"), QStringLiteral("«Поставлен»"), SmsWords(TextsA()[10])},
        };
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 3; ++column)
                EXPECT_EQ(table->item(row, column)->text(), rows[row][column]) << row << " " << column;
        EXPECT_EQ(Find<QLabel>(*compare, "summary")->text(),
                  QStringLiteral("Различий: 5. Отличающиеся настройки отмечены в окне рамкой."));
        // Control ids are collected and sorted, so the expected list below must be in ascending id
        // order. The serial difference marks the status label, and the SMS difference marks the
        // send-SMS button.
        std::vector<int> marked;
        for (const QWidget* w : dlg->Profiles()->Marks()->Marked())
            marked.push_back(w->property("controlId").toInt());
        std::sort(marked.begin(), marked.end());
        EXPECT_EQ(marked, (std::vector<int>{kSirenBoxes[0], IDC_TEMP2_UPPER, IDC_SERVER_PORT, IDC_STATUS, IDC_SEND_SMS}));
        EXPECT_FALSE(dlg->Profiles()->Marks()->isHidden());
        Shot(dlg.get(), "window_compare_marks");
        Shot(compare, "compare_dialog");
        compare->reject();
    });
    ASSERT_TRUE(dlg->Profiles()->CompareWithFile(profilePath));
    EXPECT_TRUE(seen);
    // Comparing reads the controller and writes nothing to it.
    EXPECT_EQ(registers.WriteCount(), writes);
    // The marks stay until the next write.
    EXPECT_FALSE(dlg->Profiles()->Marks()->isHidden());
}

TEST_F(ProfileWindowTest, ABadFileChangesNothingInTheWindow)
{
    Put(registers, ControllerB());
    auto dlg = OpenLoaded();
    const QString bad = folder.filePath(QStringLiteral("bad.json"));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(dlg->Profiles()->SaveProfile(profilePath, false, false));
        QFile good(profilePath);
        ASSERT_TRUE(good.open(QIODevice::ReadOnly));
        // This depends on the saved JSON spelling the field exactly as "serverPort": 5000, which
        // is B's port; if the format changes, replace matches nothing and the file stays valid.
        file.write(good.readAll().replace("\"serverPort\": 5000", "\"serverPort\": \"много\""));
    }
    // The field is edited before the read, so any change made by loading the file would overwrite
    // 777.
    Find<QLineEdit>(*dlg, "serverPort")->setText(QStringLiteral("777"));
    // Collects the text of each message box shown while it lives; exactly one is expected, naming
    // the field and saying the window was left unchanged.
    CBoxWatcher boxes;
    EXPECT_FALSE(dlg->Profiles()->ReadProfile(bad));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("«settings.serverPort»: ожидается число"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("в окне ничего не изменено")));
    EXPECT_EQ(Find<QLineEdit>(*dlg, "serverPort")->text(), QStringLiteral("777"));
}

TEST_F(ProfileWindowTest, TheMenuButtonOffersTheFourEntriesBesideTheWindowsOwnControls)
{
    auto dlg = OpenLoaded();
    // The window is shown so that geometry and visibility below are real.
    dlg->show();
    auto* button = Find<QPushButton>(*dlg, "profile");
    ASSERT_NE(button->menu(), nullptr);
    QStringList entries;
    for (const QAction* action : button->menu()->actions())
        if (!action->isSeparator())
            entries << action->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Сохранить профиль..."), QStringLiteral("Загрузить профиль..."),
                                    QStringLiteral("Сравнить с профилем..."),
                                    QStringLiteral("Акт ввода в эксплуатацию...")}));
    // It covers none of the window's controls, and its text fits.
    for (QWidget* control : dlg->findChildren<QWidget*>()) {
        // Only visible direct children are checked; group boxes, the mark overlay and the button
        // itself are skipped because they may legitimately span the button's area.
        if (control == button || control->parentWidget() != dlg.get() || !control->isVisible() ||
            control->objectName() == QStringLiteral("controlMarks") || qobject_cast<QGroupBox*>(control))
            continue;
        EXPECT_FALSE(control->geometry().intersects(button->geometry())) << control->objectName().toStdString();
    }
    EXPECT_GE(button->width(), button->sizeHint().width());
    Shot(dlg.get(), "window_profile_button");

    // Clicked, the button opens its menu under itself, every entry whole.
    bool opened = false;
    // The zero-delay timer fires inside the popup's own event loop after the click opens the menu;
    // closing the menu there lets mouseClick return.
    QTimer::singleShot(0, dlg.get(), [&] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        opened = true;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                // Each entry's area must be wider than its text, so no label is cut off.
                EXPECT_GT(menu->actionGeometry(action).width(), menu->fontMetrics().horizontalAdvance(action->text()));
            }
        }
        QPixmap shot = dlg->grab();
        QPainter painter(&shot);
        // The menu is a separate top-level popup, so it is painted onto the window's grab at its
        // global position mapped into the window.
        painter.drawPixmap(dlg->mapFromGlobal(menu->pos()), menu->grab());
        painter.end();
        if (const QString folder = qEnvironmentVariable("OSTREL_SHOTS"); !folder.isEmpty())
            shot.save(folder + QStringLiteral("/window_profile_menu.png"));
        menu->close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(opened);
}

TEST_F(ProfileWindowTest, TheRecordIsReadFromTheControllerAndPrinted)
{
    Put(registers, ControllerA());
    PutTexts(registers, TextsA(), ControllerA());
    auto dlg = OpenLoaded();
    const QString pdf = folder.filePath(QStringLiteral("record.pdf"));
    // The record is read from the controller, not from the window, and printed to PDF with the
    // installer name given.
    ASSERT_TRUE(dlg->Profiles()->PrintRecord(pdf, QStringLiteral("Сидоров Сидор")));
    QProcess process;
    // The PDF's text is extracted with pdftotext, which must be installed; a 30 s wait covers a
    // slow run.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& expected : {QStringLiteral("01.02-0001-AAAA"), QStringLiteral("Сидоров Сидор"),
                                    QStringLiteral("10.0.20.30"), QStringLiteral("49275"),
                                    QStringLiteral("Ключ 1: 1122 - 3344 - 5566 - 77 - 01"), TextsA()[9]})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
    if (const QString shots = qEnvironmentVariable("OSTREL_SHOTS"); !shots.isEmpty())
        QFile::copy(pdf, shots + QStringLiteral("/record_from_window.pdf"));
}

} // namespace

namespace {

TEST_F(ProfileWindowTest, LoadingFromTheMenuAsksBeforeTakingAnotherControllersSerialOrKeys)
{
    Put(registers, ControllerA());
    PutTexts(registers, TextsA(), ControllerA());
    Put(registersB, ControllerB());
    {
        auto a = OpenLoaded();
        // This profile is saved with both serial and keys, so loading on B asks about each.
        ASSERT_TRUE(a->Profiles()->SaveProfile(profilePath, true, true));
    }
    UsePort(linkB);
    auto b = OpenLoaded();

    bool asked = false;
    WhenModal<QFileDialog>([&](QFileDialog* files) {
        files->selectFile(profilePath);
        // The cast calls QDialog::accept, which ends the file dialog with the file just selected.
        static_cast<QDialog*>(files)->accept();
    });
    WhenModal<CProfileOptionsDlg>([&](CProfileOptionsDlg* options) {
        asked = true;
        auto* serial = Find<QCheckBox>(*options, "withSerial");
        auto* keys = Find<QCheckBox>(*options, "withKeys");
        // Both options start unchecked, so another controller's serial or keys are taken only when
        // asked for.
        EXPECT_FALSE(serial->isChecked());
        EXPECT_FALSE(keys->isChecked());
        EXPECT_EQ(serial->text(), QStringLiteral("Загрузить серийный номер 01.02-0001-AAAA"));
        EXPECT_EQ(keys->text(), QStringLiteral("Загрузить ключи"));
        keys->setChecked(true);
        Shot(options, "load_options");
        options->accept();
    });
    CBoxWatcher boxes;
    QMenu* menu = Find<QPushButton>(*b, "profile")->menu();
    // Index 1 of the menu's actions is the load entry.
    menu->actions().at(1)->trigger();
    EXPECT_TRUE(asked);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The one box shown says the profile's SMS texts are held back for the editor.
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("Тексты SMS из профиля")));

    // Nothing written yet; the window shows B's serial number and A's keys.
    EXPECT_EQ(registersB.WriteCount(), 0u);
    EXPECT_TRUE(Find<QLabel>(*b, "status")->text().endsWith(QStringLiteral("01.02-0002-BBBB")));
    EXPECT_EQ(Find<QLabel>(*b, "key1")->text(), QStringLiteral("Ключ 1: 1122 - 3344 - 5566 - 77 - 01"));
    // Key 6 stays as B's window showed it, all FF, since A's keys fill every slot once taken.
    EXPECT_EQ(Find<QLabel>(*b, "key6")->text(), QStringLiteral("Ключ 6: FFFF - FFFF - FFFF - FF - FF"));

    QTest::mouseClick(Find<QPushButton>(*b, "write"), Qt::LeftButton);
    const T_SETTINGS written = Get(registersB);
    // After writing, B keeps its own serial and receives A's keys and port.
    EXPECT_EQ(written.serialNumber[1].Get(), 0xBBBB);
    EXPECT_EQ(written.serialNumber[0].Get(), 0x0002);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(written.keys), sizeof written.keys),
              QByteArray(reinterpret_cast<const char*>(ControllerA().keys), sizeof written.keys));
    EXPECT_EQ(written.serverPort.Get(), 49275);
}

} // namespace

namespace {

TEST_F(ProfileWindowTest, TheRecordFromTheMenuAsksForTheInstallerAndKeepsTheName)
{
    Put(registers, ControllerA());
    auto dlg = OpenLoaded();
    // Index 4 is the record entry: the actions are save, load and compare, then a separator at
    // index 3, then the record.
    QAction* record = Find<QPushButton>(*dlg, "profile")->menu()->actions().at(4);
    const QString pdf = folder.filePath(QStringLiteral("акт.pdf"));
    // Two passes: the first offers an empty name, and the second offers the name stored by the
    // first, trimmed of its surrounding spaces.
    for (const QString& previous : {QString(), QStringLiteral("Иванов Иван")}) {
        QString offered;
        WhenModal<QInputDialog>([&](QInputDialog* input) {
            offered = input->textValue();
            input->setTextValue(QStringLiteral("  Иванов Иван "));
            input->accept();
        });
        WhenModal<QFileDialog>([&](QFileDialog* files) {
            // The save dialog proposes a .pdf name before the test replaces it.
            EXPECT_TRUE(files->selectedFiles().value(0).endsWith(QStringLiteral(".pdf")));
            files->selectFile(pdf);
            static_cast<QDialog*>(files)->accept();
        });
        record->trigger();
        EXPECT_EQ(offered, previous);
        EXPECT_EQ(Store().GetString(QString::fromUtf16(Settings::kSettingSection), QStringLiteral("Installer name"),
                                    QString()),
                  QStringLiteral("Иванов Иван"));
        ASSERT_TRUE(QFile::exists(pdf));
        // Removing the file makes the second pass's exists check prove a fresh print.
        QFile::remove(pdf);
    }
}

} // namespace

namespace {

TEST_F(ProfileWindowTest, SmsTextsThatCannotBeReadAreLeftOutOnlyWhenTheInstallerAgrees)
{
    Put(registers, ControllerA());
    auto dlg = OpenLoaded();
    // From here on the slave answers requests with exception code 0x02; the settings already in
    // the window still get saved, and only the SMS read fails.
    T_SLAVEFAULTS refuse;
    refuse.exceptionCode = 0x02;
    slave.SetFaults(refuse);
    {
        // Answering No cancels the save, so no file is created.
        CBoxWatcher no(QMessageBox::No);
        EXPECT_FALSE(dlg->Profiles()->SaveProfile(profilePath, false, false));
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_TRUE(no.texts[0].startsWith(QStringLiteral("Тексты SMS не прочитаны из устройства: ")));
        EXPECT_FALSE(QFile::exists(profilePath));
    }
    {
        // Answering Yes saves without texts, after the same single question.
        CBoxWatcher yes(QMessageBox::Yes);
        EXPECT_TRUE(dlg->Profiles()->SaveProfile(profilePath, false, false));
        EXPECT_EQ(yes.texts.size(), 1u);
    }
    // Faults are cleared so that reading the file back takes place with the controller answering
    // normally.
    slave.SetFaults(T_SLAVEFAULTS{});
    const std::optional<CProfile> profile = dlg->Profiles()->ReadProfile(profilePath);
    ASSERT_TRUE(profile);
    // The saved profile has no SMS texts but keeps the window's settings.
    EXPECT_FALSE(profile->smsTexts);
    EXPECT_EQ(profile->settings.serverPort.Get(), 49275);
}

// "Сохранить профиль" proposes the serial number and the date, adds ".json"
// to a name typed without it and says where the file went; the load dialog
// opens in that folder with a filter that lists it.
TEST_F(ProfileWindowTest, SavedFromTheMenuWithItsSuffixWhereTheLoadDialogFindsIt)
{
    Put(registers, ControllerA());
    auto a = OpenLoaded();
    QMenu* menu = Find<QPushButton>(*a, "profile")->menu();
    const QString typed = folder.filePath(QStringLiteral("склад 4"));
    QString proposed;
    // The options dialog comes first and the file dialog opens from its accept, so the file
    // handler is armed inside the options handler.
    WhenModal<CProfileOptionsDlg>([&](CProfileOptionsDlg* options) {
        WhenModal<QFileDialog>([&](QFileDialog* files) {
            proposed = files->selectedFiles().value(0);
            files->selectFile(typed);
            static_cast<QDialog*>(files)->accept();
        });
        options->accept();
    });
    CBoxWatcher boxes;
    // The save entry sits at index 0.
    menu->actions().at(0)->trigger();
    EXPECT_EQ(QFileInfo(proposed).fileName(),
              QStringLiteral("01.02-0001-AAAA %1.json").arg(QDate::currentDate().toString(Qt::ISODate)));
    // The typed name had no suffix, so .json is appended.
    const QString saved = typed + QStringLiteral(".json");
    ASSERT_TRUE(QFileInfo::exists(saved));
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The confirmation box gives the saved path with native separators.
    EXPECT_TRUE(boxes.texts[0].contains(QDir::toNativeSeparators(saved))) << boxes.texts[0].toStdString();

    QString loadFolder;
    QString loadFilter;
    // The load dialog is only inspected and then rejected, so nothing is loaded.
    WhenModal<QFileDialog>([&](QFileDialog* files) {
        loadFolder = files->directory().absolutePath();
        loadFilter = files->selectedNameFilter();
        files->reject();
    });
    menu->actions().at(1)->trigger();
    // The load dialog opens in the folder where the last profile was saved.
    EXPECT_EQ(loadFolder, QDir(folder.path()).absolutePath());
    EXPECT_TRUE(loadFilter.contains(QStringLiteral("*.json"))) << loadFilter.toStdString();
}

} // namespace
