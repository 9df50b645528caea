#pragma once

#include "tool/device/device_view.h"
#include "tool/device/tesmark_device.h"

#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <QStringList>

#include <map>

class CControlMarks;
class CIpAddressEdit;
class CKeyActions;
class CProfileActions;
class CProSliderCtrl;
class CSmsActions;
class CWriteActions;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTimer;

// The setup tool's main window: every setting of the connected alarm
// controller as a control, its live readings on the sliders, and its serial
// number in the status text. The poll timer runs PollStatus.
class CTesmarkDlg : public QDialog, public CDeviceView
{
    Q_OBJECT

public:
    // clock: where the times of the status texts come from.
    explicit CTesmarkDlg(QWidget* parent = nullptr, const CClock& clock = CClock::System());
    ~CTesmarkDlg() override;

    CTesmarkDevice& Device() { return device_; }
    QTimer* PollTimer() const { return pollTimer_; }
    // Profiles: save, load, compare, commissioning record.
    CProfileActions* Profiles() const { return profiles_; }

    // "Порт": the port settings dialog, then the port opens again.
    void OnPort();
    // "О проекте Tesmark": from the window's context menu and F1.
    void OnAbout();
    // A stop asked for from outside (SIGTERM, SIGINT): answers every box or
    // dialog open over the window as its cancel button would, then closes
    // the window the way "Отмена" does, which closes the port.
    void CloseOnStopSignal();

    // Tests shorten the SMS editor's write tick and choose where the port
    // dialog looks for serial devices.
    void SetSmsWriteInterval(int ms) { smsWriteIntervalMs_ = ms; }
    int SmsWriteInterval() const { return smsWriteIntervalMs_; }
    void SetDevicePatterns(const QStringList& patterns) { devicePatterns_ = patterns; }

    // The window is closing: handlers start nothing more.
    bool Closing() const { return closing_; }
    // The outcome of a write in the status line under the buttons, with the
    // serial number of the controller it belongs to; it stays while that
    // controller is on the line.
    void ShowOutcome(const QString& serial, const QString& text);
    void ShowMessage(const QString& text);
    // The frames around the controls that differ from the controller.
    CControlMarks* EditMarks() const { return editMarks_; }

    // CDeviceView
    int Position(int id) const override;
    void SetPosition(int id, int position) override;
    void SetCurrentValue(int id, int value) override;
    bool Checked(int id) const override;
    void SetChecked(int id, bool checked) override;
    void SetText(int id, const QString& text) override;
    void SetStatePicture(int id, bool up) override;
    QString PhoneDigits(int id) const override;
    void ShowServer(std::uint32_t address, std::uint32_t port) override;
    bool TakeServer(std::uint32_t* address, std::uint32_t* port) override;
    void StartPoll(int periodMs) override;
    void StopPoll() override;
    bool PeekServer(std::uint32_t* address, std::uint32_t* port) const override;
    bool ConfirmClearKeys() override;
    void ReportPortRefused(const QString& text) override;
    void ShowWriting(const QString& text) override;
    void ShowStale(bool stale, std::int64_t lastRead) override;
    void ShowStatus(const QString& text, bool serial) override;
    void ControllerRead(const QString& serial) override;
    void EditsChanged() override;
    bool OfferEdits(const QString& from, const QString& to) override;
    void ReportPortFailure(const QString& text) override;
    void ReportServerRefused(const QString& text) override;

    void done(int result) override;
    // Closing with edits the controller does not hold asks first.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class CKeyActions;
    void CreateControls();
    void CreateConnectionRow();
    void CreateTiltGroups();
    void CreateTemperatureGroups();
    void CreateLightGroup();
    void CreateSensorGroups();
    QGroupBox* AddGroupBox(const char* name, const QString& title, const QRect& units);
    CProSliderCtrl* AddSlider(int id, const char* name, int x, int y, int height, int minimum, int maximum);
    QCheckBox* AddCheckBox(int id, const char* name, const QString& text, const QRect& units, bool polarity = false);
    QLabel* AddLabel(int id, const char* name, const QString& text, const QRect& units,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    QLineEdit* AddPhoneEdit(int id, const char* name, const QRect& units);
    // The value of a tilt or light limit beside its slider.
    QLabel* AddValueLabel(int sliderId, const char* name, const QRect& units);
    void OnScroll(CProSliderCtrl* slider);
    void ShowSliderValue(int sliderId);
    // Marks the controls that differ from the controller, once per turn of
    // the event loop however many controls changed.
    void RefreshEditMarks();
    // True when the window may close: no unwritten edits, or the user
    // chose to discard them.
    bool MayDiscardEdits();

    CTesmarkDevice device_;
    QTimer* pollTimer_ = nullptr;
    CProfileActions* profiles_ = nullptr;
    CWriteActions* writes_ = nullptr;
    CKeyActions* keys_ = nullptr;
    CSmsActions* sms_ = nullptr;
    CControlMarks* editMarks_ = nullptr;
    bool editMarksQueued_ = false;
    // The tilt and light sliders and the labels with their values.
    std::map<int, QLabel*> valueLabels_;
    QPixmap upPicture_;
    QPixmap downPicture_;
    QFont boldFont_;
    std::map<int, CProSliderCtrl*> sliders_;
    std::map<int, QCheckBox*> checkBoxes_;
    std::map<int, QLabel*> labels_;
    std::map<int, QLineEdit*> phoneEdits_;
    CIpAddressEdit* serverAddressEdit_ = nullptr;
    QLabel* writeStatus_ = nullptr;   // a write under way, or how the last one ended
    QString outcomeSerial_;           // the controller the outcome shown belongs to
    QLabel* readTime_ = nullptr;      // when the values shown were read, while they are not current
    QLineEdit* serverPortEdit_ = nullptr;
    int smsWriteIntervalMs_;
    QStringList devicePatterns_;
    // A report that came before the window was shown waits for it.
    QString pendingPortReport_;
    // The window is closing: nothing starts polling or opens the port again.
    bool closing_ = false;
    // A stop from outside closes without asking.
    bool stopping_ = false;
};
