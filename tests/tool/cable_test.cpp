// Two controller emulators behind one line, and a cable that moves between
// them while the main window polls, holds edits and writes: what the window
// shows is what the controller on the line gets, and nothing of one
// controller reaches another.
#include "common/manual_clock.h"
#include "tests/tool/controller_fixture.h"
#include "tests/tool/modal_helpers.h"
#include "tool/device/control_ids.h"
#include "tool/device/profile.h"
#include "tool/ui/control_marks.h"
#include "tool/ui/profile_actions.h"
#include "tool/ui/pro_slider_ctrl.h"
#include "tool/ui/sms_edit_dlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

// The manual clock of every case starts here; the last case expects the write status to show this
// time as 09:30:15, which holds only in the time zone the test entry point sets.
constexpr std::int64_t kNow = 1797143415;   // 09:30:15 local time

// Controller B: another serial number (03.04-0002-1111), other keys, its own
// tilt limits and SMS phone.
void MakeB(CControllerRegisters& b)
{
    b.FreezeReadings(true);
    b.SetHolding(3, 0x3408);    // angle 1 lower limit 0x0834 = 2100
    b.SetHolding(46, 0x0403);   // prefix 03.04
    b.SetHolding(47, 0x0200);   // serial 0002-1111
    b.SetHolding(48, 0x1111);
    for (std::uint16_t n = 64; n < 68; ++n)
        b.SetHolding(n, 0xfedc);   // key 1
    // Registers 17 to 22 take the twelve characters of the phone two by two, the first of each
    // pair in the high byte, so "+7" fills register 17 with '+' high and '7' low.
    const QByteArray phone = QByteArrayLiteral("+79035556677");
    for (int n = 0; n < 6; ++n)
        b.SetHolding(static_cast<std::uint16_t>(17 + n),
                     static_cast<std::uint16_t>(phone[2 * n] << 8 | static_cast<std::uint8_t>(phone[2 * n + 1])));
}

// Reads `count` holding registers from `start` as 2 × count bytes, high byte first, so Bytes(regs,
// 3, 1) gives the two bytes of register 3; the loop in the test body turns such bytes back into
// registers the same way.
QByteArray Bytes(const CControllerRegisters& regs, std::uint16_t start, std::uint16_t count)
{
    QByteArray bytes;
    for (std::uint16_t n = start; n < start + count; ++n) {
        bytes.append(static_cast<char>(regs.Holding(n) >> 8));
        bytes.append(static_cast<char>(regs.Holding(n) & 0xFF));
    }
    return bytes;
}

class CableTest : public CControllerTest
{
protected:
    void SetUp() override
    {
        CControllerTest::SetUp();
        MakeB(b.registers);
        // B's first 128 registers, 256 bytes, taken after MakeB; every case puts B back to this
        // image, and the third case compares B against it.
        bBefore = Bytes(b.registers, 0, 128);
    }

    // The cable goes to A or to B; on its way no controller answers, as
    // when it is pulled out and plugged in again, and the window's tick
    // notices the silence.
    void MoveCable(CTesmarkDlg& dlg, bool toB)
    {
        // While the faults say silent, the poll below gets no reply; the faults are cleared before
        // the cable goes on, so the tick after MoveCable is answered by the chosen controller, and
        // null leaves A on the line.
        T_SLAVEFAULTS silent;
        silent.silent = true;
        slave.CableTo(nullptr);
        slave.SetFaults(silent);
        // This poll misses its reply, which is why settingsLoaded is false right after MoveCable
        // in the cases below.
        dlg.Device().PollStatus();
        slave.SetFaults({});
        slave.CableTo(toB ? &b.slave : nullptr);
    }

    // One tick that reads the settings; a question it asks is answered.
    QString TickAnswering(CTesmarkDlg& dlg, QMessageBox::StandardButton answer)
    {
        QString asked;
        // The watcher must exist before the poll, since the question comes as a message box while
        // PollStatus runs; only the first box's text is returned, and it is empty when no box was
        // shown.
        CBoxWatcher boxes(answer);
        dlg.Device().PollStatus();
        if (!boxes.texts.empty())
            asked = boxes.texts.front();
        return asked;
    }

    static QString Text(const CTesmarkDlg& dlg, const char* name) { return Find<QLabel>(dlg, name)->text(); }
    static CProSliderCtrl* Slider(const CTesmarkDlg& dlg, const char* name) { return Find<CProSliderCtrl>(dlg, name); }
    static std::vector<int> Marked(const CTesmarkDlg& dlg)
    {
        // Lets pending events run so that marks set by queued work are in place; the ids are
        // sorted so the cases can compare against a fixed order.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        std::vector<int> ids;
        for (const QWidget* w : dlg.EditMarks()->Marked())
            ids.push_back(w->property("controlId").toInt());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    T_OTHERCONTROLLER b;
    QByteArray bBefore;
    // Writes each controller had before the case.
    std::uint64_t aWrites = 0;
    std::uint64_t bWrites = 0;
};

// One case of the table below: the name goes into SCOPED_TRACE, and run gets a fresh window
// already loaded from A.
struct T_CABLECASE
{
    const char* name;
    std::function<void(CTesmarkDlg&)> run;
};

TEST_F(CableTest, WhatTheWindowShowsGoesOnlyToTheControllerItWasMadeFor)
{
    const QString a = QStringLiteral("01.02-0001-E240");
    const QString bSerial = QStringLiteral("03.04-0002-1111");
    const T_CABLECASE cases[] = {
        {"a missed reply keeps unwritten edits, and Запись writes them",
         [&](CTesmarkDlg& dlg) {
             // Sliders show 4096 minus the limit, so 2000 stands for 4096 − 2000 = 2096.
             Slider(dlg, "angle1Lower")->setValue(2000);   // lower limit 2096
             Find<QCheckBox>(dlg, "angle2Siren")->setChecked(false);
             EXPECT_EQ(Marked(dlg), (std::vector<int>{IDC_TILT1_LOWER, kSirenBoxes[1]}));
             MoveCable(dlg, false);   // A paused: one reply missed
             // The missed reply drops the loaded state, yet the slider and the check box keep the
             // unwritten edits.
             EXPECT_FALSE(dlg.Device().settingsLoaded);
             EXPECT_EQ(TickAnswering(dlg, QMessageBox::No), QString());   // A again: nothing asked
             EXPECT_TRUE(dlg.Device().settingsLoaded);
             EXPECT_EQ(Slider(dlg, "angle1Lower")->value(), 2000);
             EXPECT_FALSE(Find<QCheckBox>(dlg, "angle2Siren")->isChecked());
             EXPECT_EQ(Marked(dlg), (std::vector<int>{IDC_TILT1_LOWER, kSirenBoxes[1]}));
             QTest::mouseClick(Find<QPushButton>(dlg, "write"), Qt::LeftButton);
             // The register holds the value with its bytes swapped: 2096 is 0x0830 and reads back
             // as the bytes 30 08.
             EXPECT_EQ(Bytes(registers, 3, 1).toHex(), QByteArray("3008"));   // 2096
             EXPECT_EQ(registers.Holding(15) & 0x0200, 0);                   // siren bit 1 cleared
             // After the read-back the written values match the controller, so no mark is left.
             dlg.Device().PollStatus();
             EXPECT_EQ(Marked(dlg), std::vector<int>{});
         }},
        {"a profile loaded survives a missed reply, and Запись writes it",
         [&](CTesmarkDlg& dlg) {
             // The profile starts from what A sent, so only the angle 2 upper limit and the server
             // port differ and get marked.
             T_SETTINGS wanted = dlg.Device().image.settings;
             wanted.tiltLimit[3].Set(2900);   // angle 2 upper
             wanted.serverPort.Set(49275);
             const CProfile profile = CProfile::Of(wanted, std::nullopt, false, false, QDateTime::currentDateTime(),
                                                   QStringLiteral("1.0"));
             ASSERT_TRUE(dlg.Profiles()->LoadProfile(profile, false, false));
             MoveCable(dlg, false);
             EXPECT_EQ(TickAnswering(dlg, QMessageBox::No), QString());
             // 4096 − 2900 = 1196 on the slider.
             EXPECT_EQ(Slider(dlg, "angle2Upper")->value(), 4096 - 2900);
             EXPECT_EQ(Find<QLineEdit>(dlg, "serverPort")->text(), QStringLiteral("49275"));
             EXPECT_EQ(Marked(dlg), (std::vector<int>{IDC_TILT2_UPPER, IDC_SERVER_PORT}));
             QTest::mouseClick(Find<QPushButton>(dlg, "write"), Qt::LeftButton);
             // Swapped bytes again: 49275 is 0xC07B and 2900 is 0x0B54.
             EXPECT_EQ(Bytes(registers, 2, 1).toHex(), QByteArray("7bc0"));    // 49275
             EXPECT_EQ(Bytes(registers, 6, 1).toHex(), QByteArray("540b"));    // 2900
         }},
        {"another controller: the edits wait aside, and only a Yes applies them",
         [&](CTesmarkDlg& dlg) {
             // 1100 on the slider is 4096 − 1100 = 2996, the upper limit that the last write to B
             // puts into bytes 16 and 17.
             Slider(dlg, "angle3Upper")->setValue(1100);   // upper limit 2996
             MoveCable(dlg, true);
             // Answering No leaves A's edit aside: the window shows B, whose angle 3 upper limit
             // 3100 appears as 996, and nothing is marked.
             const QString asked = TickAnswering(dlg, QMessageBox::No);
             EXPECT_TRUE(asked.contains(a) && asked.contains(bSerial)) << asked.toStdString();
             EXPECT_TRUE(Text(dlg, "status").endsWith(bSerial));
             EXPECT_EQ(Slider(dlg, "angle1Lower")->value(), 4096 - 2100);   // B's own
             EXPECT_EQ(Slider(dlg, "angle3Upper")->value(), 4096 - 3100);
             EXPECT_EQ(Marked(dlg), std::vector<int>{});
             // Writing now sends B only its own values, so its 256 bytes stay as they were.
             QTest::mouseClick(Find<QPushButton>(dlg, "write"), Qt::LeftButton);
             EXPECT_EQ(Bytes(b.registers, 0, 128), bBefore);   // B got its own values back
             // Back on A, the edits come back without a question.
             MoveCable(dlg, false);
             EXPECT_EQ(TickAnswering(dlg, QMessageBox::No), QString());
             EXPECT_EQ(Slider(dlg, "angle3Upper")->value(), 1100);
             EXPECT_EQ(Marked(dlg), std::vector<int>{IDC_TILT3_UPPER});
             // To B again, this time applied: B keeps its serial number and keys.
             MoveCable(dlg, true);
             EXPECT_FALSE(TickAnswering(dlg, QMessageBox::Yes).isEmpty());
             EXPECT_EQ(Slider(dlg, "angle3Upper")->value(), 1100);
             EXPECT_EQ(Slider(dlg, "angle1Lower")->value(), 4096 - 2100);
             QTest::mouseClick(Find<QPushButton>(dlg, "write"), Qt::LeftButton);
             QByteArray expected = bBefore;
             // Bytes 16 and 17 are register 8; 2996 is 0x0BB4, stored swapped, and every other
             // byte, serial number and keys included, stays as B had it.
             expected.replace(16, 2, QByteArray::fromHex("b40b"));   // angle 3 upper: 2996
             EXPECT_EQ(Bytes(b.registers, 0, 128).toHex(), expected.toHex());
             // No write of this case reached A: both writes went to B.
             EXPECT_EQ(registers.WriteCount(), aWrites);
         }},
        {"the cable moved during the SMS write: it stops and says which parts went where",
         [&](CTesmarkDlg& dlg) {
             // Counts the writes A receives; on the fourth the hook moves the cable to B, in the
             // middle of the SMS write.
             std::atomic<int> writesOnA{0};
             slave.SetWriteHook([&] {
                 if (++writesOnA == 4)
                     slave.CableTo(&b.slave);
             });
             QString status;
             QString warned;
             // Each WhenModal handler is set up before the action that opens its window: the outer
             // box is confirmed with Ok, the SMS editor waits until its slots are read, gets a
             // text in slot 0, and its Ok starts the write; the warning that follows is recorded
             // with the editor's status, then both are closed.
             WhenModal<QMessageBox>([&](QMessageBox* box) {
                 WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
                     ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
                     editor->findChild<QLineEdit*>(QStringLiteral("smsText0"))->setText(QStringLiteral("Тест"));
                     WhenModal<QMessageBox>([&, editor](QMessageBox* warning) {
                         warned = warning->text();
                         status = editor->findChild<QLabel*>(QStringLiteral("status"))->text();
                         warning->accept();
                         editor->reject();
                     });
                     Find<QPushButton>(*editor, "ok")->click();
                 });
                 box->button(QMessageBox::Ok)->click();
             });
             QTest::mouseClick(Find<QPushButton>(dlg, "sendSms"), Qt::LeftButton);
             // Exactly four writes reached A and none reached B, so the write stopped as soon as B
             // was on the line.
             EXPECT_EQ(writesOnA.load(), 4);
             EXPECT_EQ(b.registers.WriteCount(), bWrites);
             EXPECT_TRUE(warned.contains(QStringLiteral("Части 1–4 из 22 записаны в устройство %1").arg(a)))
                 << warned.toStdString();
             EXPECT_TRUE(warned.contains(QStringLiteral("в устройство %1 не записано ничего").arg(bSerial)));
             EXPECT_EQ(status, QStringLiteral("Остановлено: на линии %1.").arg(bSerial));
             EXPECT_EQ(Text(dlg, "writeStatus"),
                       QStringLiteral("%1: тексты SMS не записаны; части 1–4 из 22 ушли в %2").arg(bSerial, a));
             // B is read next, and the line stays: it speaks of B.
             EXPECT_FALSE(dlg.Device().settingsLoaded);
             dlg.Device().PollStatus();
             EXPECT_TRUE(Text(dlg, "status").endsWith(bSerial));
             EXPECT_TRUE(Text(dlg, "writeStatus").startsWith(bSerial));
             // The hook refers to writesOnA, a local of this lambda, so it is removed before the
             // lambda returns.
             slave.SetWriteHook({});
         }},
        {"an outcome line belongs to its controller",
         [&](CTesmarkDlg& dlg) {
             QTest::mouseClick(Find<QPushButton>(dlg, "write"), Qt::LeftButton);
             // The time comes from the manual clock set at kNow, and the line starts with A's
             // serial number.
             EXPECT_EQ(Text(dlg, "writeStatus"), QStringLiteral("%1: настройки записаны в 09:30:15").arg(a));
             dlg.Device().PollStatus();   // read back: A still
             EXPECT_FALSE(Text(dlg, "writeStatus").isEmpty());
             MoveCable(dlg, true);
             TickAnswering(dlg, QMessageBox::No);
             EXPECT_TRUE(Text(dlg, "status").endsWith(bSerial));
             // Once B is on the line, the outcome line of A's write is emptied.
             EXPECT_EQ(Text(dlg, "writeStatus"), QString());
         }},
    };
    // Each case starts from the same state: cable at A, A's registers saved to be restored after
    // the case, B rebuilt from bBefore, and the write counts taken as the base the cases compare
    // against.
    for (const T_CABLECASE& c : cases) {
        SCOPED_TRACE(c.name);
        slave.CableTo(nullptr);
        const QByteArray aBefore = Bytes(registers, 0, 128);
        // The reverse of Bytes: two bytes, high first, make each register.
        for (std::uint16_t n = 0; n < 128; ++n)
            b.registers.SetHolding(n, static_cast<std::uint16_t>(static_cast<std::uint8_t>(bBefore[2 * n]) << 8 |
                                                                 static_cast<std::uint8_t>(bBefore[2 * n + 1])));
        aWrites = registers.WriteCount();
        bWrites = b.registers.WriteCount();
        // A new clock and window for each case, so no state of one case reaches the next.
        CManualClock clock(kNow);
        auto dlg = std::make_unique<CTesmarkDlg>(nullptr, clock);
        dlg->SetSmsWriteInterval(0);
        dlg->SetDevicePatterns({});
        dlg->Device().PollStatus();
        ASSERT_TRUE(dlg->Device().settingsLoaded);
        c.run(*dlg);
        // The poll timer is stopped before the window is destroyed, and A's registers are put back
        // afterwards, so the next case meets A as this one did.
        dlg->PollTimer()->stop();
        dlg.reset();
        for (std::uint16_t n = 0; n < 128; ++n)
            registers.SetHolding(n, static_cast<std::uint16_t>(static_cast<std::uint8_t>(aBefore[2 * n]) << 8 |
                                                               static_cast<std::uint8_t>(aBefore[2 * n + 1])));
    }
}

} // namespace
