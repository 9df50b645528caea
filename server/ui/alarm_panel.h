#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class CAlarmFilterModel;
class CServerCore;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

// The alarm list of the main window with what the operator does to it: a
// filter field by point name or serial number, "Квитировать" (also Enter
// and the row's menu, with "Квитировать все тревоги точки"), and
// "Выключить звук". Open alarms blink about once a second.
class CAlarmPanel final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBlinkMs = 500;

    // `rect`: where the panel stands in its parent, in pixels.
    CAlarmPanel(CServerCore& core, const QRect& rect, QWidget* parent);

    QTableView* view() const { return view_; }
    QLineEdit* filterEdit() const { return filterEdit_; }

    // Acknowledges the selected open alarms after the operator confirms.
    void AcknowledgeSelected();
    // Acknowledges every open alarm of the current row's point.
    void AcknowledgePoint();
    // Shows the alarm selected and in view, clearing a filter that hides it.
    void SelectAlarm(std::int64_t id);

signals:
    // "Выключить звук" was pressed.
    void soundMuted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The window may grow: the list takes the room.
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceControls();
    int rowHeight_ = 0;
    std::vector<std::int64_t> SelectedOpenIds() const;
    void ShowMenu(const QPoint& at);
    void ApplyFilter(const QString& text);
    void Blink();

    CServerCore& core_;
    CAlarmFilterModel* filter_;
    QLineEdit* filterEdit_;
    QPushButton* ackButton_;
    QPushButton* muteButton_;
    QTableView* view_;
    QTimer* blinkTimer_;
};
