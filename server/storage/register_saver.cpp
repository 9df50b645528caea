/*
 * Coalesces register writes. PointAdded marks a write pending and starts a single-shot timer whose
 * timeout calls Save. Save writes the whole register through SaveRegister and, on failure, leaves
 * pending_ set for the next point or Flush.
 */
#include "server/storage/register_saver.h"

#include "server/model/point_base.h"
#include "server/storage/register_file.h"

CRegisterSaver::CRegisterSaver(const CPointBase& base, QObject* parent) : QObject(parent), base_(base)
{
    timer_.setSingleShot(true);
    timer_.setInterval(kDelayMs);
    connect(&timer_, &QTimer::timeout, this, &CRegisterSaver::Save);
}

void CRegisterSaver::PointAdded()
{
    if (!enabled)
        return;
    pending_ = true;
    // An active timer is not restarted, so a steady stream of points still gets a write every
    // kDelayMs.
    if (!timer_.isActive())
        timer_.start();
}

void CRegisterSaver::Flush()
{
    timer_.stop();
    if (pending_)
        Save();
}

void CRegisterSaver::Save()
{
    QString error;
    if (SaveRegister(base_, &error)) {
        pending_ = false;
        if (failing_ && onWarning)
            onWarning(QStringLiteral("Файл базы точек %1 снова записывается.").arg(RegisterPath(base_)));
        failing_ = false;
        return;
    }
    // Still pending: tried again with the next new point and at the stop.
    if (!failing_ && onWarning)
        onWarning(QStringLiteral("Новые точки не удалось записать в файл базы точек %1: %2. "
                                 "Прежний файл оставлен как был; запись повторится.")
                      .arg(RegisterPath(base_), error));
    failing_ = true;
}
