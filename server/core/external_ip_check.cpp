/*
 * Runs the public-address check in two steps that share one single-shot timer: StartQuery sends a
 * GET to the configured service and collects at most kMaxAnswer bytes of a 200 answer, then
 * EndQuery emits queried. For CheckExternalPort it goes on: TryPort opens a TCP connection to the
 * parsed address at port_, and EndCheck emits checked. step_ tells OnDeadline which step timed
 * out. Every start goes through Cancel, which bumps generation_, so EndQuery notices when a
 * queried handler has started something new. DropReply and DropSocket disconnect before they
 * abort, so whatever is dropped stays silent.
 */
#include "server/core/external_ip_check.h"

#include "common/settings_store.h"
#include "server/core/address_sms.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>

namespace {

constexpr int kHttpOk = 200;
constexpr std::uint32_t kMaxPort = 65535;

// The system's proxy settings, except for the computer itself.
class CSystemProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString host = query.peerHostName();
        const QHostAddress address(host);
        if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
            || (!address.isNull() && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

QString ServiceHost() { return QUrl(CExternalIpCheck::ServiceUrl()).host(); }

// Why a finished request gave no address, in the operator's words: the
// network's own error texts are technical and not always translated.
QString ReplyFailure(QNetworkReply& reply)
{
    const QString host = ServiceHost();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is checked first, so a 404 is reported as a code even though reply.error() is set
    // too. The error kind decides only when no HTTP status came back.
    if (status.isValid() && status.toInt() != kHttpOk)
        return QStringLiteral("служба %1 ответила кодом %2 вместо адреса").arg(host).arg(status.toInt());
    switch (reply.error()) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("имя службы %1 не найдено: нет связи с Интернетом или с сервером имён").arg(host);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("служба %1 отказала в соединении").arg(host);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("служба %1 не ответила вовремя").arg(host);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("прокси-сервер не пропустил запрос к службе %1").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("не удалось установить защищённое соединение со службой %1").arg(host);
    default: break;
    }
    // Any other error shows its numeric QNetworkReply::NetworkError value.
    return QStringLiteral("сетевая ошибка при запросе к службе %1 (код %2)").arg(host).arg(static_cast<int>(reply.error()));
}

} // namespace

CExternalIpCheck::CExternalIpCheck(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this))
{
    manager_->setProxyFactory(new CSystemProxyFactory); // the manager owns it
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &CExternalIpCheck::OnDeadline);
}

CExternalIpCheck::~CExternalIpCheck() { Cancel(); }

QString CExternalIpCheck::ServiceUrl()
{
    const CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
    const QString url = store.GetString(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(kServiceValue),
                                        QString::fromUtf16(kDefaultService))
                            .trimmed();
    // A blank or whitespace-only setting also falls back to the default; GetString's default
    // covers only a missing value.
    return url.isEmpty() ? QString::fromUtf16(kDefaultService) : url;
}

QString CExternalIpCheck::PortOpenText(const QString& address, std::uint32_t port)
{
    return QStringLiteral("Внешний IP: %1Порт %2 открыт.").arg(address).arg(port);
}

QString CExternalIpCheck::PortClosedText(const QString& address, std::uint32_t port)
{
    return QStringLiteral("Внешний IP: %1Порт %2 закрыт!!!").arg(address).arg(port);
}

void CExternalIpCheck::QueryExternalIp() { StartQuery(false); }

void CExternalIpCheck::CheckExternalPort(std::uint32_t port)
{
    port_ = port;
    StartQuery(true);
}

void CExternalIpCheck::Cancel()
{
    // Bumped even when idle, so an EndQuery whose signal handler lands here sees the change.
    ++generation_;
    deadline_.stop();
    DropReply();
    DropSocket();
    step_ = Step::Idle;
}

void CExternalIpCheck::StartQuery(bool wholeCheck)
{
    // An earlier reply or socket is dropped first, so its outcome is never emitted.
    Cancel();
    wholeCheck_ = wholeCheck;
    step_ = Step::Query;
    answer_.clear();
    address_.clear();
    const QUrl url(ServiceUrl(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // Something like "ipinfo.io/ip" has no scheme and no host, so it fails here without a request.
    // queried is then emitted before the caller's call returns.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        FailQuery(QStringLiteral("адрес службы \"%1\" в настройках негоден").arg(ServiceUrl()));
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("User-Agent", "QUARN");
    // A 3xx is not followed; since it is not 200, it fails with its code.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Never answered from a cache, so a changed address shows at once.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    reply_ = manager_->get(request);
    // What the manager may hold beyond what has been read; the answer itself
    // is taken in pieces up to its limit.
    reply_->setReadBufferSize(kMaxAnswer + 1);
    connect(reply_, &QNetworkReply::readyRead, this, &CExternalIpCheck::OnReplyData);
    connect(reply_, &QNetworkReply::finished, this, &CExternalIpCheck::OnReplyFinished);
    // This one wait covers name lookup, the connection and the whole body.
    deadline_.start(httpTimeoutMs);
}

bool CExternalIpCheck::StatusIsOk() const
{
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() == kHttpOk;
}

void CExternalIpCheck::OnReplyData()
{
    // The body of an error status is not read; its end decides.
    if (!reply_ || !StatusIsOk())
        return;
    // Reads only what still fits: with 1000 bytes held, at most 23 more. A full answer ends the
    // query without waiting for finished, and the rest of the reply is aborted.
    answer_ += reply_->read(kMaxAnswer - answer_.size());
    if (answer_.size() >= kMaxAnswer)
        EndQuery(true, QString::fromLatin1(answer_));
}

void CExternalIpCheck::OnReplyFinished()
{
    if (!reply_)
        return;
    if (reply_->error() != QNetworkReply::NoError || !StatusIsOk()) {
        FailQuery(ReplyFailure(*reply_));
        return;
    }
    // Bytes that arrived after the last readyRead are still waiting here.
    answer_ += reply_->read(kMaxAnswer - answer_.size());
    EndQuery(true, QString::fromLatin1(answer_));
}

void CExternalIpCheck::OnDeadline()
{
    if (step_ == Step::Query)
        FailQuery(QStringLiteral("служба %1 не ответила за %2 с").arg(ServiceHost()).arg(httpTimeoutMs / 1000.0));
    else if (step_ == Step::Port)
        EndCheck(false);
}

void CExternalIpCheck::FailQuery(const QString& reason)
{
    // The reason stays until a later query succeeds.
    failureReason_ = reason;
    EndQuery(false, QString());
}

void CExternalIpCheck::EndQuery(bool ok, const QString& text)
{
    if (ok)
        failureReason_.clear();
    deadline_.stop();
    DropReply();
    // A handler that cancels or starts again bumps generation_, so the rest of this old check does
    // not run.
    const std::uint64_t generation = generation_;
    // A whole check keeps step_ at Query during the signal, so IsRunning stays true between its
    // two steps.
    if (!wholeCheck_)
        step_ = Step::Idle;
    emit queried(ok, text);
    // Whoever heard the answer may have started another check meanwhile.
    if (generation != generation_ || !wholeCheck_)
        return;
    if (!ok) {
        step_ = Step::Idle;
        emit checked(false, QString(), port_, false);
        return;
    }
    // The answer is kept as received, untrimmed; it goes out in checked unchanged.
    address_ = text;
    TryPort();
}

void CExternalIpCheck::TryPort()
{
    const auto address = ParseDottedIpv4(address_);
    // Text that ParseDottedIpv4 rejects, port 0, or a port above 65535 gives a "closed" verdict
    // without any connection attempt.
    if (!address || port_ == 0 || port_ > kMaxPort) {
        EndCheck(false);
        return;
    }
    step_ = Step::Port;
    const quint32 ip = (quint32{(*address)[0]} << 24) | (quint32{(*address)[1]} << 16)
        | (quint32{(*address)[2]} << 8) | quint32{(*address)[3]};
    socket_ = new QTcpSocket(this);
    socket_->setProxy(QNetworkProxy::NoProxy); // the way a controller would come
    // Whichever signal comes first wins. EndCheck disconnects the socket, so the other signal
    // never arrives.
    connect(socket_, &QTcpSocket::connected, this, [this] { EndCheck(true); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] { EndCheck(false); });
    deadline_.start(connectTimeoutMs);
    socket_->connectToHost(QHostAddress(ip), static_cast<quint16>(port_));
}

void CExternalIpCheck::EndCheck(bool portOpen)
{
    deadline_.stop();
    DropSocket();
    step_ = Step::Idle;
    emit checked(true, address_, port_, portOpen);
}

void CExternalIpCheck::DropReply()
{
    if (!reply_)
        return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // Disconnected before abort, so the signals abort raises cannot re-enter OnReplyFinished.
    disconnect(reply, nullptr, this, nullptr);
    if (!reply->isFinished()) {
        reply->abort();
        // A request abandoned before it was sent leaves its connection idle
        // in the manager's pool; nothing of a cancelled check stays open.
        manager_->clearConnectionCache();
    }
    // deleteLater, because the call can come from inside the reply's own readyRead or finished
    // handler.
    reply->deleteLater();
}

void CExternalIpCheck::DropSocket()
{
    if (!socket_)
        return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Deferred for the same reason: EndCheck runs from inside the socket's connected or
    // errorOccurred signal.
    socket->deleteLater();
}
