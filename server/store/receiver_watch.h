#pragma once

#include "server/store/store_target.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

// Which receiver of a station is active and which is the standby, for the
// operators' consoles (no widgets). Each receiver keeps its row in the
// table `receiver` (host, role, since, seen_at) up to date every few
// seconds and sends NOTIFY varkon_receiver when its role changes. The watch
// has its own connection, listens on that channel and reads the table again
// at every notification and every kRefreshMs (a receiver that died says
// nothing: its row only grows old). A row not renewed for kGoneSeconds is a
// receiver that is gone. A read is one small query on the caller's thread;
// over TCP, a server that stops answering holds it for at most a few seconds
// (keepalives and tcp_user_timeout), a connection attempt for the target's
// connect_timeout.
class CReceiverWatch final : public QObject
{
    Q_OBJECT

public:
    static const QString kChannel;
    // Creates the table when missing (each receiver does, at its start).
    static const QString kTableSql;
    static constexpr std::int64_t kGoneSeconds = 10;
    static constexpr int kRefreshMs = 2000;
    // The notification of a switch-over, with the new active receiver's host.
    static const QString kSwitchedOverFormat;
    // "Приём перешёл на <host>".
    static QString SwitchedOverText(const QString& host);

    explicit CReceiverWatch(T_STORE_TARGET target, QObject* parent = nullptr);
    ~CReceiverWatch() override;

    // Connects, listens and reads at once, then keeps the picture up to date
    // and connects again by itself when the connection is lost.
    void Start();
    void Stop();

    // Empty when none is known.
    const QString& activeHost() const { return active_; }
    const QString& standbyHost() const { return standby_; }
    bool IsConnected() const { return connected_; }

signals:
    // The active or the standby receiver changed (empty: none).
    void changed(const QString& activeHost, const QString& standbyHost);
    // The active receiver is now `host`, where another one was active before.
    void switchedOver(const QString& host);

private:
    bool Connect();
    void Disconnect();
    void Read();

    T_STORE_TARGET target_;
    QString connection_;
    QTimer refresh_;
    bool connected_ = false;
    QString active_;
    QString standby_;
    // The last receiver seen active, kept while none is: a switch-over is
    // told when another one follows it.
    QString lastActive_;
};
