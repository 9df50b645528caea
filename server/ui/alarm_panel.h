#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class CAlarmDesk;
class CAlarmFilterModel;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

// The alarm list of the main window with what the operator does to it: a
// filter field by point name or serial number, "Квитировать" (also Enter,
// Alt+К and the row's menu, with "Квитировать все тревоги точки"), and
// "Выключить звук" (F8), which turns into "Включить звук" while the sound is
// muted. Open alarms blink about once a second.
//
// Nothing is hidden without a sign: while a filter is typed, a red line over
// the list counts the open alarms it hides, and a click on that line (or Esc
// in the field) clears the filter.
class CAlarmPanel final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBlinkMs = 500;
    static constexpr Qt::Key kMuteKey = Qt::Key_F8;
    static const QString kMuteText;
    static const QString kUnmuteText;

    CAlarmPanel(CAlarmDesk& desk, QWidget* parent);

    QTableView* view() const { return view_; }
    QLineEdit* filterEdit() const { return filterEdit_; }
    QPushButton* hiddenLine() const { return hiddenLine_; }
    QPushButton* muteButton() const { return muteButton_; }
    // Open alarms that the filter hides.
    int HiddenOpenCount() const;

    // Acknowledges the selected open alarms after the operator confirms; the
    // selection then moves on to the next open alarm.
    void AcknowledgeSelected();
    // Acknowledges every open alarm of the current row's point that was open
    // when the operator asked.
    void AcknowledgePoint();
    // Shows the alarm selected and in view, clearing a filter that hides it,
    // with the keyboard on the list.
    void SelectAlarm(std::int64_t id);
    // "Выключить звук", or "Включить звук" while muted.
    void ToggleSound();
    // A command of its own for the alarms, on a button before "Квитировать".
    void AddCommand(QPushButton* button);
    // The line of hidden alarms and the sound button, as things stand; the
    // owner calls it when the open count changes behind the list's back.
    void RefreshHidden();

signals:
    // The sound was muted or unmuted.
    void soundMuted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::int64_t> SelectedOpenIds() const;
    void ShowMenu(const QPoint& at);
    void ApplyFilter(const QString& text);
    void Blink();
    void SetColumnWidths();
    void RefreshMuteButton();
    // After an acknowledgement: the open alarm now at `row` of the view, or
    // the nearest one above it.
    void SelectOpenNear(int row);

    CAlarmDesk& desk_;
    QHBoxLayout* controls_ = nullptr;
    CAlarmFilterModel* filter_;
    QLineEdit* filterEdit_;
    QPushButton* ackButton_;
    QPushButton* muteButton_;
    QPushButton* hiddenLine_;
    QTableView* view_;
    QTimer* blinkTimer_;
};
