/*
 * Places a window's controls by fixed shares of the room it gains over its template size, and
 * keeps the window's geometry in the settings store. The constructor takes the present size as the
 * template and makes it the minimum. Add records each control's present rectangle as its template
 * place. Apply works every rectangle out afresh from those template places, so repeated resizes
 * never add up. Restore and Save keep the geometry as base64 text in the "Windows" section.
 */
#include "server/ui/window_stretch.h"

#include "common/settings_store.h"

#include <QWidget>

#include <cmath>

namespace {

const QString kWindowSection = QStringLiteral("Windows");

CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

// Rounds to the nearest pixel, halves away from zero: share 0.5 of 7 extra pixels gives
// lround(3.5) = 4.
int Part(double share, int extra) { return static_cast<int>(std::lround(share * extra)); }

} // namespace

CWindowStretch::CWindowStretch(QWidget* window, QString settingsName)
    : window_(window), settingsName_(std::move(settingsName)), templateSize_(window->size())
{
    window_->setMinimumSize(templateSize_);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void CWindowStretch::Add(QWidget* control, Shares shares)
{
    // The control's geometry now is taken as its template place, so controls must be added while
    // the window still has its template size.
    entries_.push_back({control, control->geometry(), shares});
}

void CWindowStretch::SetReservedHeight(int height)
{
    // An unchanged height returns early and leaves the minimum size as it is.
    if (height == reserved_)
        return;
    reserved_ = height;
    window_->setMinimumSize(templateSize_.width(), templateSize_.height() + reserved_);
}

void CWindowStretch::Apply()
{
    const int dx = std::max(0, window_->width() - templateSize_.width());
    // The reserved strip is taken off before sharing: template height 400, reserved 20, window 450
    // gives dy = 30.
    const int dy = std::max(0, window_->height() - reserved_ - templateSize_.height());
    for (const Entry& e : entries_) {
        const int left = e.place.x() + Part(e.shares.x, dx);
        const int top = e.place.y() + Part(e.shares.y, dy);
        // Edges are rounded, not lengths, so neighbours sharing an edge stay together.
        const int right = e.place.x() + e.place.width() + Part(e.shares.x + e.shares.width, dx);
        const int bottom = e.place.y() + e.place.height() + Part(e.shares.y + e.shares.height, dy);
        // With shares.x 0 and width 0.5 and dx 7, the left edge stays put and the right edge moves
        // by 4.
        e.control->setGeometry(left, top, right - left, bottom - top);
    }
}

void CWindowStretch::Restore()
{
    // With nothing saved, the window keeps the size and place it already has.
    const QString saved = Store().GetString(kWindowSection, settingsName_, QString());
    if (!saved.isEmpty())
        window_->restoreGeometry(QByteArray::fromBase64(saved.toLatin1()));
}

void CWindowStretch::Save() const
{
    Store().WriteString(kWindowSection, settingsName_, QString::fromLatin1(window_->saveGeometry().toBase64()));
}
