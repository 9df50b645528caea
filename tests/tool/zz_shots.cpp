/*
 * Drives the tool's main dialog, through a subclass, against the fixture's simulated slave and
 * saves a PNG of each state: after reading, during and after a write, with the slave silent, the
 * SMS editor, and the questions Clear keys and Escape raise. Each modal is handled by a WhenModal
 * callback armed before the click or key that leads to it.
 */
#include "common/manual_clock.h"
#include "tests/tool/controller_fixture.h"
#include "tests/tool/modal_helpers.h"
#include "tool/ui/sms_edit_dlg.h"
#include "tool/ui/pro_slider_ctrl.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
class CShotDlg : public CTesmarkDlg
{
public:
    using CTesmarkDlg::CTesmarkDlg;
    // The grab is taken after the base has shown the writing state, so the shot is taken
    // mid-write.
    void ShowWriting(const QString& text) override
    {
        CTesmarkDlg::ShowWriting(text);
        grab().save(QStringLiteral("/work/shots/tool/write_during.png"));
    }
};
class Shots : public CControllerTest {};
TEST_F(Shots, All)
{
    CManualClock clock(1797143415);
    SetHoldingBytes(46, QByteArray::fromHex("0102010040e2"));
    CShotDlg dlg(nullptr, clock);
    dlg.SetSmsWriteInterval(0);
    dlg.show();
    dlg.Device().PollStatus();
    dlg.Device().PollStatus();
    QTest::qWait(50);
    dlg.grab().save(QStringLiteral("/work/shots/tool/read.png"));
    dlg.findChild<CProSliderCtrl*>(QStringLiteral("angle1Lower"))->setValue(2000);
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("write")), Qt::LeftButton);
    dlg.grab().save(QStringLiteral("/work/shots/tool/write_after.png"));
    dlg.Device().PollStatus();
    dlg.Device().PollStatus();
    clock.Advance(80);
    // With the slave silent, the next two polls get no answer, which the disconnected shot
    // records.
    slave.SetFaults({.silent = true});
    dlg.Device().PollStatus();
    dlg.Device().PollStatus();
    QTest::qWait(50);
    dlg.grab().save(QStringLiteral("/work/shots/tool/disconnected.png"));
    slave.SetFaults({});
    dlg.Device().PollStatus();
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        // Armed before Ok is clicked, so the handler is in place for the editor that follows.
        WhenModal<CSMSEditDlg>([&](CSMSEditDlg* editor) {
            // If the slots are never read, nothing is shot and the editor is left open.
            if (!QTest::qWaitFor([editor] { return editor->SlotsRead(); })) return;
            editor->findChild<QLineEdit*>(QStringLiteral("smsText0"))->setText(QStringLiteral("Нет связи с сервером"));
            // A 56-character text of one Cyrillic letter, beside two shorter ones, fills the
            // counts shot.
            editor->findChild<QLineEdit*>(QStringLiteral("smsText9"))->setText(QString(56, QChar(u'ж')));
            editor->findChild<QLineEdit*>(QStringLiteral("smsText10"))->setText(QStringLiteral("Охрана включена"));
            editor->grab().save(QStringLiteral("/work/shots/tool/sms_counts.png"));
            editor->reject();
        });
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("sendSms")), Qt::LeftButton);
    WhenModal<QMessageBox>([&](QMessageBox* box) { box->grab().save(QStringLiteral("/work/shots/tool/clear_keys.png")); box->reject(); });
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("clearKeys")), Qt::LeftButton);
    dlg.findChild<CProSliderCtrl*>(QStringLiteral("angle1Lower"))->setValue(1900);
    // The slider change made just before gives Escape a question, answered No.
    WhenModal<QMessageBox>([&](QMessageBox* box) { box->grab().save(QStringLiteral("/work/shots/tool/esc_question.png")); box->button(QMessageBox::No)->click(); });
    QTest::keyClick(&dlg, Qt::Key_Escape);
}
}
