#pragma once

#include <QtGlobal>

#include <cstdint>
#include <functional>

class QObject;
class TCustomWinSocket;
class TServerClientWinSocket;
class TServerClientThread;

// The operation that failed, as an error event reports it.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

// Sender is the component for OnListen and OnAccept and the listening endpoint
// for the client events; Socket is the connection concerned.
using TSocketNotifyEvent = std::function<void(QObject *Sender, TCustomWinSocket *Socket)>;

// ErrorCode carries the Windows Sockets number; a handler that sets it to 0
// has handled the error.
using TSocketErrorEvent = std::function<void(QObject *Sender, TCustomWinSocket *Socket,
                                             TErrorEvent ErrorEvent, int32_t &ErrorCode)>;

// The events of the threaded blocking mode, which this server does not run:
// they exist and are never raised, and no TServerClientThread (the thread of
// one connection in that mode) is ever made. Socket is an accepted descriptor.
using TGetSocketEvent
    = std::function<void(QObject *Sender, int Socket, TServerClientWinSocket *&ClientSocket)>;
using TGetThreadEvent = std::function<void(QObject *Sender, TServerClientWinSocket *ClientSocket,
                                           TServerClientThread *&SocketThread)>;
using TThreadNotifyEvent = std::function<void(QObject *Sender, TServerClientThread *Thread)>;
