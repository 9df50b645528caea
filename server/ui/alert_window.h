#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;

// The desktop alert: a frameless, always-on-top, slightly translucent
// window that slides in at its place and stays until the user closes it.
// It can be dragged by its caption; closing it reports where it was, a
// click on it says so.
class CAlertWindow final : public QWidget
{
    Q_OBJECT

public:
    // position (-1, -1): the lower right corner of the screen's work area.
    // `good`: good news, with a green sign and border instead of red ones.
    CAlertWindow(const QPoint& position, const QString& caption, const QString& text, QWidget* owner,
                 bool good = false);
    bool IsGood() const { return good_; }

    // Where the window stands once it has slid in.
    QPoint TargetPosition() const { return target_; }
    void SetText(const QString& text);
    QString Text() const;

signals:
    void closedAt(QPoint lastPosition);
    // Clicked without being dragged.
    void clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void FitSize();

    QPoint target_;
    QPoint dragOffset_;
    QPoint pressedAt_;
    QLabel* body_ = nullptr;
    bool dragging_ = false;
    bool good_ = false;
};
