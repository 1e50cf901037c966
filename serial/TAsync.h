#pragma once

#include "serial/posix/PosixDevice.h"

#include <QByteArray>

#include <cstdint>

enum TOperationKind : uint8_t { okWrite, okRead };

// One asynchronous read or write on a port, owned by whoever called
// InitAsync, released by DoneAsync. A record may carry several requests one
// after another; released or started anew while its request is pending, it
// gives that request up where it stands.
struct TAsync
{
    TAsync() = default;
    // Gives a pending request up before its bytes go.
    ~TAsync() { giveUp(); }
    TAsync(const TAsync &) = delete;
    TAsync &operator=(const TAsync &) = delete;
    // Ends the request the record carries, where it stands, so that its
    // buffers may be replaced.
    void giveUp()
    {
        if (Overlapped.device)
            Overlapped.device->forgetRequest(Overlapped);
    }

    DeviceRequest Overlapped; // the request's completion state
    TOperationKind Kind = okWrite;
    QByteArray Data; // of a write: a copy of the bytes, handed to the links on completion
    int32_t Size = 0;
};
using PAsync = TAsync *;

// A fresh record: waiting on it before any request returns 0 bytes at once.
void InitAsync(PAsync &AsyncPtr);
void DoneAsync(PAsync &AsyncPtr);
