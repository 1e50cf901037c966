// TCustomComPort: the links other components register to be told about the
// port's activity, and the notifications they receive.

#include "serial/TCustomComPort.h"

#include <algorithm>

// Keeps the list of TComLink objects that listen to the port and passes its events out to them. A
// link can be registered only once; registering it twice, or unregistering one that is not listed,
// raises EComPort with ComErrRegisterLink. FLinkedToRxBuf is recomputed on each change and is true
// while any listed link has an OnRxBuf handler. The notification functions walk a copy of the
// list, so handlers may change the list during the walk.
void TCustomComPort::RegisterLink(TComLink *AComLink)
{
    if (std::find(FLinks.begin(), FLinks.end(), AComLink) != FLinks.end())
        throw EComPort(ComErrRegisterLink);
    FLinks.push_back(AComLink);
    // Reflects the handlers the links have now; it is set again only when the list changes.
    FLinkedToRxBuf = HasLink();
}

void TCustomComPort::UnRegisterLink(TComLink *AComLink)
{
    const auto it = std::find(FLinks.begin(), FLinks.end(), AComLink);
    if (it == FLinks.end())
        throw EComPort(ComErrRegisterLink);
    FLinks.erase(it);
    FLinkedToRxBuf = HasLink();
}

bool TCustomComPort::HasLink() const
{
    return std::any_of(FLinks.begin(), FLinks.end(),
                       [](const TComLink *link) { return bool(link->OnRxBuf); });
}

void TCustomComPort::SendSignalToLink(TComLinkEvent Event, bool OnOff)
{
    // A copy: a handler may (un)register links.
    const std::vector<TComLink *> links = FLinks;
    for (TComLink *link : links) {
        std::function<void(TCustomComPort *, bool)> *slot = nullptr;
        switch (Event) {
        case leConn:
            slot = &link->OnConn;
            break;
        case leCTS:
            slot = &link->OnCTSChange;
            break;
        case leDSR:
            slot = &link->OnDSRChange;
            break;
        case leRLSD:
            slot = &link->OnRLSDChange;
            break;
        case leRx:
            slot = &link->OnRx;
            break;
        case leTx:
            slot = &link->OnTx;
            break;
        // An event with no bool slot, such as ring, Tx empty or Rx flag, ends the walk before any
        // link is called.
        default:
            return;
        }
        if (*slot)
            (*slot)(this, OnOff);
    }
}

void TCustomComPort::NotifyLink(TComLinkEvent Event)
{
    const std::vector<TComLink *> links = FLinks;
    for (TComLink *link : links) {
        std::function<void(TCustomComPort *)> *slot = nullptr;
        switch (Event) {
        case leRing:
            slot = &link->OnRing;
            break;
        case leTxEmpty:
            slot = &link->OnTxEmpty;
            break;
        case leRxFlag:
            slot = &link->OnRxFlag;
            break;
        default:
            return;
        }
        if (*slot)
            (*slot)(this);
    }
}

void TCustomComPort::TxNotifyLink(const QByteArray &Buffer, int32_t Count)
{
    const std::vector<TComLink *> links = FLinks;
    for (TComLink *link : links) {
        // Count is passed on as given and is not checked against Buffer's size.
        if (link->OnTxBuf)
            link->OnTxBuf(this, Buffer, Count);
    }
}
