// The server's connection-level events: the start of listening, admission of
// a new connection by its address, disconnections and socket errors.

#include "app/TMainForm.h"

#include "net/SocketErrors.h"
#include "net/TServerSocket.h"

// Each new start of listening reloads the authorized addresses and clears the lock that CloseAll
// left set, so no client can connect before the list is ready.
void TMainForm::ServerSocketListen(QObject *, TCustomWinSocket *)
{
    ReadAuthorizedClients();
    LockActive = false;
    RefreshControls();
}

// Accepting does nothing here; admission is decided in ServerSocketClientConnect by the peer's
// address.
void TMainForm::ServerSocketAccept(QObject *, TCustomWinSocket *) { }

void TMainForm::ServerSocketClientConnect(QObject *, TCustomWinSocket *Socket)
{
    const QString ip = Socket->PeerAddress();
    int32_t k = -1;
    // The peer address must match an authorized one, ignoring case; with an empty list every
    // connection is refused.
    for (int32_t i = 0; i < AuthorizedIPs.size(); ++i) {
        if (AuthorizedIPs.at(i).compare(ip, Qt::CaseInsensitive) == 0) {
            k = i;
            break;
        }
    }
    QString line = QStringLiteral("Nowe połączenie IP=[%1] ").arg(ip);
    if (k < 0) {
        line += QStringLiteral("zostało odrzucone");
        Socket->CloseConnection();
    } else {
        line += QStringLiteral("zostało przyjęte");
    }
    AddLogLine(true, line);
    RefreshControls();
}

void TMainForm::ServerSocketClientDisconnect(QObject *, TCustomWinSocket *Socket)
{
    const QString ip = Socket->PeerAddress();
    AddLogLine(true, QStringLiteral("Rozłączenie IP=[%1]").arg(ip));
    // Only a lock held by this address is ended.
    releaseLockOf(ip);
    RefreshControls();
}

void TMainForm::ServerSocketClientError(QObject *, TCustomWinSocket *Socket, TErrorEvent,
                                        int32_t &ErrorCode)
{
    const QString ip = Socket->PeerAddress();
    // The line is built before ErrorCode is zeroed, so it reports the original code.
    const QString line
        = QStringLiteral("Error #%1 [%2] %3").arg(ErrorCode).arg(ip, wsaErrorText(ErrorCode));
    ErrorCode = 0;
    AddLogLine(true, line, Severity::Warning);
    // A socket already disconnected is not closed again.
    if (Socket->IsConnected())
        Socket->CloseConnection();
}
