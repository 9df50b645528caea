#pragma once

#include <QObject>

class CTesmarkDlg;

// The main window's keys: the column of the sixteen key slots with
// "Запомнить ключ" and the key last presented, remembering and clearing keys
// (in the register image only, until "Запись"), and the double-click on
// "Ключ 16" that leads to the change of the serial number.
class CKeyActions : public QObject
{
    Q_OBJECT

public:
    explicit CKeyActions(CTesmarkDlg& window);

    // The key column at the right edge of the window.
    void CreateKeyColumn();
    // "Вы уверены, что хотите удалить все ключи?": true on Yes.
    bool ConfirmClearKeys();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CTesmarkDlg& window_;
};
