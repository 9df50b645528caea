#pragma once

#include <QDialog>

class QCheckBox;

// Whether a profile carries the controller's serial number and keys: asked
// when a profile is saved, and when one that holds them is loaded. Both
// identify one controller, so neither is ticked at first.
class CProfileOptionsDlg : public QDialog
{
    Q_OBJECT

public:
    CProfileOptionsDlg(const QString& title, const QString& text, const QString& serialText, const QString& keysText,
                       QWidget* parent = nullptr);

    bool WithSerial() const;
    bool WithKeys() const;

private:
    QCheckBox* serial_ = nullptr;
    QCheckBox* keys_ = nullptr;
};
