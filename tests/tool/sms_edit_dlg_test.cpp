// The SMS editor, opened from the main window, against the controller
// emulator on a pseudo-terminal.
#include "tests/tool/controller_fixture.h"
#include "tests/tool/modal_helpers.h"
#include "tool/ui/sms_edit_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <mutex>

namespace {

// The question the main window asks before it opens the editor; a test compares it with the first
// box's text.
const QString kQuestion = QStringLiteral("Перед редакцией сообщений необходимо установить правильно телефонный номер");
// The captions the editor must show for texts 0 to 10, in slot order; entry n is compared with the
// label "smsLabel<n>", and entry 7 keeps its trailing space, so that space must be shown too.
const char16_t* const kLabels[] = {
    u"Проверка канала связи", u"Напряжение питания", u"Датчик освещенности", u"Датчик температуры 1",
    u"Датчик температуры 2",  u"Датчик 1 (отключение)", u"Датчик 2",         u"Датчик 3 ",
    u"Угол наклона",          u"Снят с охраны",         u"Поставлен на охрану",
};

// A slot as the controller keeps it, from its parts, zeros after the end.
QByteArray SlotBytes(const char* destination, const char* lengthAndText)
{
    // The parts are joined as text, and two raw bytes close the text; for a short text such as
    // slot 2's, the result is far below 256 bytes before the padding below.
    QByteArray slot = QByteArray("0011000B91") + destination + "000817" + lengthAndText + QByteArray::fromHex("1a00");
    // Padding to 256 bytes lets each slot split into two 128-byte halves, left(128) and mid(128),
    // one for each 64-register block it occupies.
    slot.append(QByteArray(256 - slot.size(), '\0'));
    return slot;
}

QLineEdit* Edit(const CSMSEditDlg* editor, int n)
{
    // Texts are looked up by object name, "smsText0" to "smsText10"; an unknown name yields a null
    // pointer.
    return editor->findChild<QLineEdit*>(QStringLiteral("smsText%1").arg(n));
}

QString Status(const CSMSEditDlg* editor)
{
    return editor->findChild<QLabel*>(QStringLiteral("status"))->text();
}

// Adds a log of the start registers of accepted writes to the emulator fixture.
class SmsEditTest : public CControllerTest
{
protected:
    // Start addresses of the blocks the controller accepted, in order.
    void RecordWrites()
    {
        // The hook runs after each write the emulated controller accepts; bytes 2 and 3 of a
        // Modbus request hold the start register, high byte first, so a write to register 640 is
        // logged as 640.
        slave.SetWriteHook([this] {
            const auto request = slave.LastRequest();
            // writes_ is filled by the hook and read by Writes(), both under mutex_.
            std::lock_guard guard(mutex_);
            writes_.push_back(static_cast<std::uint16_t>(request[2] << 8 | request[3]));
        });
    }
    std::vector<std::uint16_t> Writes()
    {
        std::lock_guard guard(mutex_);
        // Returns a copy, so the caller can compare the log without holding the lock.
        return writes_;
    }
    static std::vector<std::uint16_t> AllBlocks()
    {
        std::vector<std::uint16_t> starts;
        // Block b starts at register 128 * (b + 1): block 0 at 128, block 21 at 2816. Registers
        // below 128 are not part of the texts, and slot n uses the blocks at 256n + 128 and 256n +
        // 256.
        for (int b = 0; b < CSMSEditDlg::kBlocks; ++b)
            starts.push_back(static_cast<std::uint16_t>(128 * (b + 1)));
        return starts;
    }

    std::mutex mutex_;
    std::vector<std::uint16_t> writes_;
};

TEST_F(SmsEditTest, TheQuestionComesFirstAndCancelOpensNothing)
{
    auto dlg = OpenLoaded();
    // The number of requests so far; Cancel must add none to it.
    const auto requests = slave.RequestCount();
    QString asked;
    // The handler is armed before the click, because the click returns only once the box has
    // closed.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        asked = box->text();
        // While the question waits, the main window's poll is stopped.
        EXPECT_FALSE(dlg->PollTimer()->isActive());
        box->button(QMessageBox::Cancel)->click();
    });
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
    EXPECT_EQ(asked, kQuestion);
    EXPECT_EQ(slave.RequestCount(), requests);
    // After Cancel, the poll runs again at the slow 1600 ms period, the settings stay loaded, and
    // the master is back to the main window's 300 ms response timeout.
    EXPECT_EQ(dlg->PollTimer()->interval(), 1600);
    EXPECT_TRUE(dlg->PollTimer()->isActive());
    EXPECT_TRUE(dlg->Device().settingsLoaded);
    EXPECT_EQ(dlg->Device().master.responseTimeout, 300u);
}

TEST_F(SmsEditTest, TheEditorShowsTheElevenTextsAndCancelWritesNothing)
{
    // Slot 2 occupies the blocks at registers 640 and 768, that is 128 * 5 and 128 * 6; its first
    // 128 bytes go to the first block and the rest to the second.
    SetHoldingBytes(128 * 5, SlotBytes("9701000000F0", "080422043504410442").left(128));   // slot 2: "Тест"
    SetHoldingBytes(128 * 6, SlotBytes("9701000000F0", "080422043504410442").mid(128));
    // Slot 10's image so far: 30 characters of header, then 224 zeros, 254 characters in all.
    QByteArray full = QByteArray("0011000B91" "9701000000F0" "000817" "70") + QByteArray(224, '0');
    // Each of the 56 groups of four characters overwrites four zeros, covering positions 30 to
    // 253, so the text fills the slot to its limit with no closing bytes.
    for (int n = 0; n < 56; ++n)
        full.replace(30 + 4 * n, 4, "043f");   // 56 lower-case "п", no end at all
    // Two more characters bring the image to 256, so that it splits like the other slots; they lie
    // after the 56 characters the editor must show.
    full.append("zz");
    // Slot 10 occupies the blocks at registers 2688 and 2816, that is 128 * 21 and 128 * 22.
    SetHoldingBytes(128 * 21, full.left(128));   // slot 10
    SetHoldingBytes(128 * 22, full.mid(128));
    auto dlg = OpenLoaded();
    // With kWriteIntervalMs set, WriteInterval below must report the configured 800 ms tick.
    dlg->SetSmsWriteInterval(CSMSEditDlg::kWriteIntervalMs);

    bool seen = false;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
            // The editor reads its slots after it appears, so the handler waits for SlotsRead
            // before it looks at any text.
            ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
            seen = true;
            EXPECT_EQ(editor->windowTitle(), QStringLiteral("Редактор SMS"));
            // The 800 ms tick is the configured one; no test waits for it.
            EXPECT_EQ(editor->WriteInterval(), 800);
            // While the editor is open, the master waits up to 1000 ms and tries five times; after
            // it closes, the main window's 300 ms and single attempt are checked again.
            EXPECT_EQ(dlg->Device().master.responseTimeout, 1000u);
            EXPECT_EQ(dlg->Device().master.attempts, 5);
            EXPECT_FALSE(dlg->PollTimer()->isActive());
            for (int n = 0; n < CSMSEditDlg::kTexts; ++n) {
                // Text n carries control id 1065 + n, that is 1065 to 1075, and the status label
                // takes 1076 after them.
                EXPECT_EQ(Edit(editor, n)->property("controlId").toInt(), 1065 + n);
                EXPECT_EQ(Edit(editor, n)->maxLength(), 56);
                EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("smsLabel%1").arg(n))->text(),
                          QString::fromUtf16(kLabels[n]));
            }
            EXPECT_EQ(Edit(editor, 2)->text(), QStringLiteral("Тест"));
            EXPECT_EQ(Edit(editor, 10)->text(), QString(56, QChar(u'п')));
            // Slot 0 was never filled in the emulator, so its text is empty.
            EXPECT_EQ(Edit(editor, 0)->text(), QString());
            EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("status"))->property("controlId").toInt(), 1076);
            // Each text's count against its limit, as it is typed.
            auto count = [editor](int n) {
                // The counter label of text n, "smsCount<n>".
                return editor->findChild<QLabel*>(QStringLiteral("smsCount%1").arg(n));
            };
            EXPECT_EQ(count(2)->text(), QStringLiteral("4 / 56"));
            EXPECT_EQ(count(0)->text(), QStringLiteral("0 / 56"));
            // The counter follows each typed character: five characters give "5 / 56".
            QTest::keyClicks(Edit(editor, 0), QStringLiteral("12345"));
            EXPECT_EQ(count(0)->text(), QStringLiteral("5 / 56"));
            EXPECT_TRUE(count(0)->styleSheet().isEmpty());
            EXPECT_EQ(count(10)->text(), QStringLiteral("56 / 56"));
            // Only a text at its limit gets a style sheet; below the limit the style sheet stays
            // empty.
            EXPECT_FALSE(count(10)->styleSheet().isEmpty());   // full: shown in red
            // The cursor moves to the end without selecting; maxLength 56 refuses the typed "abc",
            // so both the length and the counter stay at 56.
            Edit(editor, 10)->end(false);
            QTest::keyClicks(Edit(editor, 10), QStringLiteral("abc"));
            EXPECT_EQ(Edit(editor, 10)->text().size(), 56);
            EXPECT_EQ(count(10)->text(), QStringLiteral("56 / 56"));
            Edit(editor, 0)->setText(QStringLiteral("Связь"));
            // Writing starts; Cancel ends it before its first tick.
            Find<QPushButton>(*editor, "ok")->click();
            // OK starts the write timer instead of writing at once; Cancel stops it before its
            // first 800 ms tick, which is why the write count below is 0.
            EXPECT_TRUE(editor->WriteTimer()->isActive());
            Find<QPushButton>(*editor, "cancel")->click();
            EXPECT_FALSE(editor->WriteTimer()->isActive());
        });
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
    EXPECT_TRUE(seen);
    // No write reached the controller, and the main window's master and poll are as they were
    // before the editor.
    EXPECT_EQ(registers.WriteCount(), 0u);
    EXPECT_EQ(dlg->Device().master.responseTimeout, 300u);
    EXPECT_EQ(dlg->Device().master.attempts, 1);
    EXPECT_EQ(dlg->PollTimer()->interval(), 1600);
    EXPECT_TRUE(dlg->PollTimer()->isActive());
    EXPECT_TRUE(dlg->Device().settingsLoaded);   // not touched
}

TEST_F(SmsEditTest, AFullWriteLeavesExactlyTheTwentyTwoBlocks)
{
    auto dlg = OpenLoaded();
    // What is typed in the window is not what the PDUs are addressed to, nor
    // the phone read when the editor opened: the one the controller holds
    // when OK is pressed.
    Find<QLineEdit>(*dlg, "smsPhone")->setText(QStringLiteral("+7(999)999-99-99"));
    // Every accepted block is logged from here on.
    RecordWrites();
    const auto requests = slave.RequestCount();

    QString lastStatus;
    bool closedByItself = false;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
            ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
            // Every text is cleared first, so every slot except 0 and 7 gets the text written for
            // an empty field.
            for (int n = 0; n < CSMSEditDlg::kTexts; ++n)
                Edit(editor, n)->clear();
            Edit(editor, 0)->setText(QStringLiteral("Тест"));
            Edit(editor, 7)->setText(QStringLiteral("Ab"));
            // Register 17 is byte 34, so the twelve characters fill registers 17 to 22.
            SetHoldingBytes(17, QByteArrayLiteral("+79161234567"));   // smsPhone, bytes 34 .. 45
            // Connected on the editor itself, so the status is read while the editor still exists,
            // as it finishes.
            QObject::connect(editor, &QDialog::finished, editor, [&, editor](int result) {
                lastStatus = Status(editor);
                closedByItself = result == QDialog::Accepted;
            });
            // OK alone ends the dialog: the editor accepts itself after its last block, and no
            // button is pressed after this.
            Find<QPushButton>(*editor, "ok")->click();
        });
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);

    EXPECT_TRUE(closedByItself);
    // Slots and parts are counted from zero in these texts, so slot 10, part 1 is the 22nd and
    // last block.
    EXPECT_EQ(lastStatus, QStringLiteral("Запись строки 10, часть 1."));
    // Exactly the 22 blocks, each once and in address order.
    EXPECT_EQ(Writes(), AllBlocks());
    // 22 reads, the settings block read again before writing, 22 writes and
    // the serial number read again before each block after the first,
    // nothing more.
    EXPECT_EQ(slave.RequestCount() - requests, 22u + 1u + 22u + 21u);
    // Each slot is read back as two 64-register halves, 128 bytes each, and compared with what
    // SlotBytes builds for the phone held at OK.
    for (int slot = 0; slot < CSMSEditDlg::kTexts; ++slot) {
        // Slot 0 gets "Тест", slot 7 gets "Ab", and every other slot the empty text.
        const char* text = slot == 0 ? "080422043504410442" : slot == 7 ? "0400410062" : "00";
        const QByteArray expected = SlotBytes("9761214365F7", text);
        EXPECT_EQ(HoldingBytes(static_cast<std::uint16_t>(256 * slot + 128), 64) +
                      HoldingBytes(static_cast<std::uint16_t>(256 * slot + 256), 64),
                  expected)
            << slot;
    }
    EXPECT_EQ(dlg->PollTimer()->interval(), 1600);
    EXPECT_TRUE(dlg->PollTimer()->isActive());
    // Only the start of the main window's status is checked, because its end carries a time.
    EXPECT_TRUE(Find<QLabel>(*dlg, "writeStatus")->text().startsWith(QStringLiteral("01.02-0001-E240: тексты SMS записаны в ")));
}

// The PDUs are addressed to the SMS phone of the controller on the line:
// never the phone of the controller read before the cable moved, nor the
// zeros of an image never read.
TEST_F(SmsEditTest, TheTextsGoOnlyToThePhoneOfTheControllerOnTheLine)
{
    // A second emulated controller, B, on its own pseudo-terminal, which is used as the controller
    // on the line.
    T_OTHERCONTROLLER b;
    ASSERT_TRUE(b.link.StartOnPty());
    // B's phone goes into registers 17 to 22, two characters to a register, the first one in the
    // high byte.
    for (int n = 0; n < 6; ++n)   // smsPhone +79035556677, bytes 34 .. 45
        b.registers.SetHolding(static_cast<std::uint16_t>(17 + n),
                               static_cast<std::uint16_t>(QByteArrayLiteral("+79035556677")[2 * n] << 8 |
                                                          QByteArrayLiteral("+79035556677")[2 * n + 1]));
    // A holds a different phone, so a text addressed from A's image would not match B's.
    SetHoldingBytes(17, QByteArrayLiteral("+79161234567"));
    const QString bPath = QString::fromStdString(b.link.Path());

    // Never read: B is held by another program from the start.
    CSerialDevice holder;
    // holder keeps B's port open, so the tool cannot open it.
    ASSERT_TRUE(holder.Open(b.link.Path()));
    Store().WriteString(Rs232(), QString::fromUtf16(Settings::kRs232Port), bPath);
    {
        // A window started on B's held port never reads any settings.
        CTesmarkDlg never;
        never.SetDevicePatterns({});
        CBoxWatcher boxes;
        QTest::mouseClick(Find<QPushButton>(never, "sendSms"), Qt::LeftButton);
        // Two boxes appear: the question, then the refusal because no settings were read; B
        // receives no request.
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[0], kQuestion);
        EXPECT_TRUE(boxes.texts[1].startsWith(QStringLiteral("Настройки устройства ещё не прочитаны")));
        EXPECT_EQ(b.slave.RequestCount(), 0u);
        EXPECT_EQ(never.PollTimer()->interval(), 1600);
        EXPECT_TRUE(never.PollTimer()->isActive());
    }

    // Read A, move the cable to B, a failed reopen after "Порт", then the editor.
    Store().WriteString(Rs232(), QString::fromUtf16(Settings::kRs232Port), QString::fromStdString(link.Path()));
    auto dlg = OpenLoaded();
    // The stored port becomes B's, and the port dialog is cancelled; the reopen from the stored
    // settings fails because holder still has B.
    Store().WriteString(Rs232(), QString::fromUtf16(Settings::kRs232Port), bPath);
    WhenModal<QDialog>([](QDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(Find<QPushButton>(*dlg, "port"), Qt::LeftButton);
    // The port is not ready; closing holder lets the next open succeed.
    ASSERT_FALSE(dlg->Device().portReady);
    holder.Close();

    bool edited = false;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
            ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
            edited = true;
            Edit(editor, 0)->setText(QStringLiteral("Тест"));
            Find<QPushButton>(*editor, "ok")->click();
        });
        box->button(QMessageBox::Ok)->click();
    });
    // With the port free, "sendSms" opens B and reads B's settings before the editor writes.
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
    EXPECT_TRUE(edited);
    // The settings loaded are now B's.
    EXPECT_TRUE(dlg->Device().settingsLoaded);
    QByteArray slot0;
    // B's slot 0 is registers 128 to 191, each register high byte first.
    for (std::uint16_t n = 128; n < 128 + 64; ++n) {
        slot0.append(static_cast<char>(b.registers.Holding(n) >> 8));
        slot0.append(static_cast<char>(b.registers.Holding(n) & 0xFF));
    }
    // The first 36 characters cover the header, the destination field and the start of the text.
    EXPECT_EQ(slot0.left(36), QByteArrayLiteral("0011000B919730556576F7000817080422043504410442").left(36));
    // Characters 10 to 21 are the destination field, which must be the one given here and not one
    // built from A's phone.
    EXPECT_EQ(slot0.mid(10, 12), QByteArrayLiteral("9730556576F7"));
    // A's register image received no write.
    EXPECT_EQ(registers.WriteCount(), 0u);
}

// The cable moved while the editor was open: OK finds another controller on
// the line (another serial number or prefix) and writes nothing.
TEST_F(SmsEditTest, OkWritesNothingToAControllerThatIsNotTheOneRead)
{
    // Registers 48 and 46 hold the bytes at 96 and 92, the serial number and its prefix.
    const struct
    {
        const char* name;
        std::uint16_t reg;
        std::uint16_t value;
    } cases[] = {
        {"another serial number", 48, 0x4141},
        {"another serial prefix", 46, 0x0909},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = OpenLoaded();
        // The old value is kept and restored at the end of the case, so the next case starts with
        // the controller the window read.
        const std::uint16_t was = registers.Holding(c.reg);
        QString status;
        QString warned;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
                ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
                // The controller on the line changes after the editor has read its slots, as if
                // the cable had moved.
                registers.SetHolding(c.reg, c.value);
                // The warning is armed before OK, because OK opens it and returns only once it is
                // accepted.
                WhenModal<QMessageBox>([&](QMessageBox* warning) {
                    warned = warning->text();
                    warning->accept();
                });
                Find<QPushButton>(*editor, "ok")->click();
                // The status is read right after the refusal; the write timer never started.
                status = Status(editor);
                EXPECT_FALSE(editor->WriteTimer()->isActive());
                // A refused write leaves the editor open, so the handler closes it.
                editor->reject();
            });
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
        // Both the editor and the main window report the refusal, and the emulator saw no write.
        EXPECT_EQ(status, QStringLiteral("Тексты не записаны: на линии другое устройство."));
        EXPECT_EQ(Find<QLabel>(*dlg, "writeStatus")->text(), QStringLiteral("01.02-0001-E240: тексты SMS не записаны"));
        EXPECT_TRUE(warned.startsWith(QStringLiteral("На линии другое устройство")));
        EXPECT_EQ(registers.WriteCount(), 0u);
        registers.SetHolding(c.reg, was);
    }
}

// Closing the editor after a failed block: the window says how far it got.
TEST_F(SmsEditTest, TheWindowTellsHowManyPartsReachedTheController)
{
    auto dlg = OpenLoaded();
    // The hook runs after each accepted write; after the third, every later request is answered
    // with exception 4.
    slave.SetWriteHook([this] {
        if (registers.WriteCount() == 3) {
            T_SLAVEFAULTS refuse;
            refuse.exceptionCode = 4;
            slave.SetFaults(refuse);
        }
    });
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
            ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
            Find<QPushButton>(*editor, "ok")->click();
            // Waits for a status starting with "Строка", which is the wording of a failed block,
            // unlike "Запись строки" while writing.
            ASSERT_TRUE(QTest::qWaitFor([editor] { return Status(editor).startsWith(QStringLiteral("Строка")); }));
            Find<QPushButton>(*editor, "cancel")->click();
        });
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
    // "3 из 22" is the number of blocks the controller accepted before it began refusing.
    EXPECT_EQ(Find<QLabel>(*dlg, "writeStatus")->text(),
              QStringLiteral("01.02-0001-E240: тексты SMS записаны не полностью: 3 из 22 частей"));
}

TEST_F(SmsEditTest, AFailedBlockStopsWritingWithItsStatusAndOkStartsAgain)
{
    auto dlg = OpenLoaded();
    RecordWrites();
    // The controller refuses everything after its fifth accepted block.
    slave.SetWriteHook([this] {
        const auto request = slave.LastRequest();
        std::lock_guard guard(mutex_);
        writes_.push_back(static_cast<std::uint16_t>(request[2] << 8 | request[3]));
        if (writes_.size() == 5) {
            T_SLAVEFAULTS refuse;
            refuse.exceptionCode = 4;
            slave.SetFaults(refuse);
        }
    });

    WhenModal<QMessageBox>([&](QMessageBox* box) {
        WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
            ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
            const auto before = slave.RequestCount();
            Find<QPushButton>(*editor, "ok")->click();
            ASSERT_TRUE(QTest::qWaitFor([editor] { return Status(editor).startsWith(QStringLiteral("Строка")); }));
            // The failed sixth block, at register 768, is slot 2's second half; counted from zero
            // it is "Строка 2, часть 1", followed by the master's text for exception 4.
            EXPECT_EQ(Status(editor), QStringLiteral("Строка 2, часть 1. Modbus device return an exception code 4"));
            EXPECT_FALSE(editor->WriteTimer()->isActive());
            // A failed block leaves the editor open, so OK can be pressed again.
            EXPECT_TRUE(editor->isVisible());
            // The settings block, five blocks with the serial number read
            // before each after the first, and the read before the sixth,
            // refused like everything now, with its five attempts.
            EXPECT_EQ(slave.RequestCount() - before, 1u + 5u + 4u + 5u);
            // With the faults cleared, the second OK writes all 22 blocks from the first one, not
            // from the block that failed.
            slave.SetFaults({});
            Find<QPushButton>(*editor, "ok")->click();
        });
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);

    const std::vector<std::uint16_t> all = AllBlocks();
    // The expected log is the first five starts, then all 22 again from register 128.
    std::vector<std::uint16_t> expected(all.begin(), all.begin() + 5);
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(Writes(), expected);
}

TEST_F(SmsEditTest, AFailedReadShowsTheMastersTextAndLeavesTheTextsEmpty)
{
    auto dlg = OpenLoaded();
    T_SLAVEFAULTS refuse;
    refuse.exceptionCode = 4;
    // Every request fails, including the editor's first slot read.
    slave.SetFaults(refuse);
    QString message;
    bool empty = false;
    WhenModal<QMessageBox>([&](QMessageBox* question) {
        // The editor reads as soon as it runs: the box of the failed read
        // stands over it.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            message = box->text();
            // The failure box has the editor as its parent, and that is how the handler reaches
            // the editor.
            auto* editor = qobject_cast<CSMSEditDlg*>(box->parentWidget());
            ASSERT_NE(editor, nullptr);
            box->button(QMessageBox::Ok)->click();
            // SlotsRead is true after a failed read as well, and every text must be empty.
            empty = editor->SlotsRead();
            for (int n = 0; n < CSMSEditDlg::kTexts; ++n)
                empty = empty && Edit(editor, n)->text().isEmpty();
            editor->reject();
        });
        question->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
    // The box shows the master's own text for exception 4.
    EXPECT_EQ(message, QStringLiteral("Modbus device return an exception code 4"));
    EXPECT_TRUE(empty);
    EXPECT_EQ(registers.WriteCount(), 0u);
}

TEST_F(SmsEditTest, AStopSignalEndsTheEditorWhileItWrites)
{
    auto dlg = OpenLoaded();
    // A 20 ms tick lets several blocks go out while the handler waits.
    dlg->SetSmsWriteInterval(20);
    QPointer<QTimer> writeTimer;
    std::uint64_t writtenAtStop = 0;
    // exec below runs the main window's event loop, and this zero timer starts the whole sequence
    // inside that loop.
    QTimer::singleShot(0, dlg.get(), [&] {
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
                ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->SlotsRead(); }));
                writeTimer = editor->WriteTimer();
                Find<QPushButton>(*editor, "ok")->click();
                // At least three blocks are written before the stop arrives.
                ASSERT_TRUE(QTest::qWaitFor([this] { return registers.WriteCount() >= 3; }));
                // The stop arrives while the editor is modal over the window; by the time it
                // returns, the write timer is no longer active.
                dlg->CloseOnStopSignal();
                writtenAtStop = registers.WriteCount();
                EXPECT_FALSE(writeTimer->isActive());
            });
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(Find<QPushButton>(*dlg, "sendSms"), Qt::LeftButton);
    });
    // exec returns Rejected, no modal widget is left, and the editor has been deleted together
    // with its timer.
    EXPECT_EQ(dlg->exec(), QDialog::Rejected);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(writeTimer.isNull());   // the editor is gone with its timer
    EXPECT_GE(writtenAtStop, 3u);
    // Fewer than 22 blocks: the write was cut short, and no block followed the stop.
    EXPECT_LT(writtenAtStop, 22u);
    EXPECT_EQ(registers.WriteCount(), writtenAtStop);
    // The stop also closes the port and stops the poll.
    EXPECT_FALSE(dlg->Device().master.IsOpen());
    EXPECT_FALSE(dlg->PollTimer()->isActive());
}

} // namespace
