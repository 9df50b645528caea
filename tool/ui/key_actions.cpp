/*
 * Builds the key column at the right edge of the main window and handles what the user does with
 * it. CreateKeyColumn places sixteen key labels, the "Запомнить ключ" button and the last-key
 * label through the window's AddLabel and PlaceControl. It also makes this object the event filter
 * of the sixteenth label, which eventFilter then serves. The button calls the device's
 * RememberKey, and ConfirmClearKeys is the question callers ask before clearing keys.
 */
#include "tool/ui/key_actions.h"

#include "common/dialog_units.h"
#include "common/settings_store.h"
#include "tool/device/control_ids.h"
#include "tool/device/register_image.h"
#include "tool/ui/tesmark_dlg.h"
#include "tool/ui/write_actions.h"

#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// The column in dialog units: one row per slot, the button under them.
constexpr int kColumnX = 456;
constexpr int kColumnTop = 80;
constexpr int kRowStep = 11;
// 456 + 144 ends the column at 600, the same right edge the button (516 + 84) and the last-key
// label (374 + 226) reach.
constexpr int kColumnWidth = 144;

} // namespace

CKeyActions::CKeyActions(CTesmarkDlg& window) : QObject(&window), window_(window) {}

void CKeyActions::CreateKeyColumn()
{
    // Row y is 80 + 11 × slot: slot 0 gives "key1" at 80, slot 15 gives "key16" at 245, so the
    // last 10-unit row ends at 255, above the button at 262.
    for (int slot = 0; slot < kKeySlots; ++slot) {
        const QByteArray name = "key" + QByteArray::number(slot + 1);
        window_.AddLabel(IDC_KEY1 + slot, name.constData(),
                         QStringLiteral("Ключ %1: FFFF - FFFF - FFFF - FF - FF").arg(slot + 1),
                         QRect(kColumnX, kColumnTop + kRowStep * slot, kColumnWidth, 10),
                         Qt::AlignRight | Qt::AlignVCenter);
    }
    // "Ключ 16" is the one label that reports double-clicks.
    window_.labels_.at(IDC_KEY16)->installEventFilter(this);
    auto* rememberKey = new QPushButton(QStringLiteral("Запомнить ключ"), &window_);
    rememberKey->setCursor(Qt::PointingHandCursor);
    PlaceControl(rememberKey, IDC_REMEMBER_KEY, "rememberKey", QRect(516, 262, 84, 16));
    rememberKey->setAutoDefault(false);
    connect(rememberKey, &QPushButton::clicked, this, [this] { window_.Device().RememberKey(); });

    auto* lastKey = window_.AddLabel(IDC_LAST_KEY, "lastKey", QStringLiteral("Ключ: FFFF - FFFF - FFFF - FF - FF"),
                                     QRect(374, 334, 226, 16), Qt::AlignRight | Qt::AlignVCenter);
    lastKey->setFont(window_.boldFont_);
}

bool CKeyActions::ConfirmClearKeys()
{
    // A question; the answer that loses nothing is the default.
    QMessageBox question(QMessageBox::Question, QString::fromUtf16(Settings::kToolProgram),
                         QStringLiteral("Вы уверены, что хотите удалить все ключи?"),
                         QMessageBox::Yes | QMessageBox::No, &window_);
    question.setDefaultButton(QMessageBox::No);
    // Escape and closing the box also answer No, so only an explicit Yes returns true.
    question.setEscapeButton(QMessageBox::No);
    return question.exec() == QMessageBox::Yes;
}

bool CKeyActions::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested before the cast, so the cast to QMouseEvent is made only for a mouse
    // event.
    if (event->type() == QEvent::MouseButtonDblClick && watched == window_.labels_.at(IDC_KEY16) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        window_.writes_->OnSerialChange();
        // True consumes the double-click so the label does not handle it as well; every other
        // event goes on to QObject::eventFilter.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
