/*
 * A frameless, always-on-top tool window that shows one caption and plain-text message near a
 * screen corner. The constructor builds the labels, sizes the window with FitSize and starts a
 * slide-up animation to target_. SetText resizes through the same FitSize. The press, move and
 * release handlers share dragging_, pressedAt_ and dragOffset_, so a left-button drag moves the
 * window and a short press emits clicked. closeEvent reports the last position before
 * WA_DeleteOnClose destroys the window.
 */
#include "server/ui/alert_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// About 0.78 opacity for the whole window.
constexpr double kOpacity = 200.0 / 255.0;
constexpr int kSlideMs = 300; // the slide-in takes this long
constexpr QSize kSize(300, 130);
constexpr int kMargin = 8;
// Wide enough for a point's name and the longest alarm text on a line.
constexpr int kWidthInCharacters = 46;

} // namespace

CAlertWindow::CAlertWindow(const QPoint& position, const QString& caption, const QString& text, QWidget* owner,
                           bool good)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      good_(good)
{
    // It never takes the keyboard: not when it comes up while the operator
    // types, nor when it is clicked, which hands the keyboard to the main
    // window's alarm list.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("alertWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);
    setWindowIcon(QIcon(QStringLiteral(":/server/app_icon.svg")));
    setWindowOpacity(kOpacity);

    auto* title = new QLabel(caption, this);
    title->setObjectName(QStringLiteral("alertCaption"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("alertClose"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("alertSign"));
    icon->setPixmap(QIcon(good ? QStringLiteral(":/server/icons/check.svg") : QStringLiteral(":/server/icons/exclamation.svg"))
                        .pixmap(32, 32));
    auto* body = new QLabel(text, this);
    body->setObjectName(QStringLiteral("alertText"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body_ = body;

    auto* top = new QHBoxLayout;
    top->addWidget(title, 1);
    top->addWidget(close);
    auto* content = new QHBoxLayout;
    content->addWidget(icon, 0, Qt::AlignTop);
    content->addWidget(body, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, 4, 4, kMargin);
    layout->addLayout(top);
    layout->addLayout(content, 1);
    FitSize();

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024×768 area stands in for the corner calculation.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    target_ = position == QPoint(-1, -1)
        ? QPoint(area.right() - width() - kMargin, area.bottom() - height() - kMargin)
        : position;

    // Slide in from just below the place.
    move(target_ + QPoint(0, height() / 2));
    // The animation drives the "pos" property from the start point set by move() just above to
    // target_. It deletes itself when finished, and its parent also removes it with the window.
    auto* slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(kSlideMs);
    slide->setStartValue(pos());
    slide->setEndValue(target_);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void CAlertWindow::closeEvent(QCloseEvent* event)
{
    // The position is taken before accepting, because WA_DeleteOnClose then deletes the window.
    emit closedAt(pos());
    event->accept();
}

void CAlertWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        pressedAt_ = event->globalPosition().toPoint();
        // Keeping the offset from the window's corner keeps the grabbed point under the cursor
        // while it moves.
        dragOffset_ = pressedAt_ - pos();
    }
}

void CAlertWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOffset_);
}

void CAlertWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    // Movement under the platform's drag distance counts as a click, even though mouseMoveEvent
    // may already have shifted the window slightly.
    if ((event->globalPosition().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
        emit clicked();
}

void CAlertWindow::FitSize()
{
    // The usual size, or what the texts need in the desktop's font.
    const int width = std::max(kSize.width(), fontMetrics().averageCharWidth() * kWidthInCharacters);
    // activate() brings the layout up to date with the current text and font. Only then can
    // totalHeightForWidth account for the word-wrapped body at that width.
    layout()->activate();
    const int height = std::max({kSize.height(), layout()->totalHeightForWidth(width), layout()->totalMinimumSize().height()});
    setFixedSize(width, height);
}

void CAlertWindow::SetText(const QString& text)
{
    body_->setText(text);
    FitSize();
}

QString CAlertWindow::Text() const { return body_->text(); }

void CAlertWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(good_ ? QColor(0, 128, 0) : QColor(200, 40, 40));
    // The rectangle is pulled in by one pixel on the right and bottom so the one-pixel border
    // falls inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
