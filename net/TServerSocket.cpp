#include "net/TServerSocket.h"

namespace {

void checkInactive(bool active)
{
    if (active)
        throw ESocketError("Can't change value while socket is active");
}

} // namespace

TServerSocket::TServerSocket(QObject *parent)
    : QObject(parent)
    , m_server(new TServerWinSocket(this))
{ }

TServerSocket::~TServerSocket()
{
    // Deactivate before the handlers go; a failing close of the listener has
    // nobody left to tell, the descriptor is released either way.
    try {
        SetActive(false);
    } catch (const ESocketError &) { }
}

bool TServerSocket::Active() const
{
    return m_server->isActive();
}

void TServerSocket::SetActive(bool value)
{
    if (value == Active())
        return;
    if (value)
        m_server->listen(m_port, m_service);
    else
        m_server->CloseConnection();
}

int32_t TServerSocket::Port() const
{
    return m_port;
}

void TServerSocket::SetPort(int32_t value)
{
    if (value == m_port)
        return;
    checkInactive(Active());
    m_port = value;
}

QString TServerSocket::Service() const
{
    return m_service;
}

void TServerSocket::SetService(const QString &value)
{
    if (value == m_service)
        return;
    checkInactive(Active());
    m_service = value;
}

TServerType TServerSocket::ServerType() const
{
    return m_serverType;
}

void TServerSocket::SetServerType(TServerType value)
{
    if (value == m_serverType)
        return;
    // Handlers rely on running on the GUI thread one at a time; a thread per
    // connection would break that.
    throw ESocketError("Server type stThreadBlocking is not supported: this server runs only "
                       "stNonBlocking");
}

int32_t TServerSocket::ThreadCacheSize() const
{
    return m_threadCacheSize;
}

void TServerSocket::SetThreadCacheSize(int32_t value)
{
    m_threadCacheSize = value;
}

TServerWinSocket *TServerSocket::ServerWinSocket() const
{
    return m_server;
}
