#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

// A frame drawn around chosen controls of a window, over everything else and
// transparent to the mouse: how the window shows where the controller
// differs from a profile.
class CControlMarks : public QWidget
{
    Q_OBJECT

public:
    explicit CControlMarks(QWidget* window, const QColor& colour = QColor(220, 30, 30));

    // Marks the window's controls with these template ids; ids no control
    // carries are passed over.
    void Mark(const std::vector<int>& controlIds);
    void Clear();
    const std::vector<QWidget*>& Marked() const { return marked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    std::vector<QWidget*> marked_;
};
