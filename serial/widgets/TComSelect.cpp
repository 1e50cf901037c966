/*
 * Keeps one setting's values as texts in the shared model and carries a value between that list, a
 * pending field and the bound port. SetComProperty fills the list, UpdateSettings finds the port's
 * value in it, and Change and ApplySettings pass a picked text through the pending field to the
 * port. The switches on FComProperty in setPending, ApplySettings and currentText each cover the
 * same seven cases.
 */
#include "serial/widgets/TComSelect.h"

#include "serial/widgets/EnumComPorts.h"
#include "serial/TCustomComPort.h"

#include <QStringListModel>

namespace {

// The texts of every value of an enumeration, in ordinal order.
template<typename E> QStringList allTexts(E last, QString (*toStr)(E))
{
    QStringList texts;
    // Every ordinal from 0 through last is cast back to E, last included, so a row's position
    // equals its value's ordinal.
    for (int i = 0; i <= int(last); ++i)
        texts.append(toStr(E(i)));
    return texts;
}

} // namespace

TComSelect::TComSelect(QStringListModel *Items)
    : FItems(Items)
{ }

void TComSelect::SetComProperty(TComProperty Value)
{
    FComProperty = Value;
    switch (Value) {
    case cpNone:
        // cpNone leaves nothing to list or select.
        fill({});
        break;
    case cpPort:
        SelectPort();
        break;
    case cpBaudRate:
        SelectBaudRate();
        break;
    case cpDataBits:
        SelectDataBits();
        break;
    case cpStopBits:
        SelectStopBits();
        break;
    case cpParity:
        SelectParity();
        break;
    case cpFlowControl:
        SelectFlowControl();
        break;
    }
}

void TComSelect::fill(const QStringList &texts)
{
    FItems->setStringList(texts);
}

void TComSelect::SelectPort()
{
    // Emptied first, so a failing enumeration leaves no stale names behind.
    fill({});
    // EnumComPorts can throw; names stays local, so the list is only refilled once the enumeration
    // has succeeded.
    QStringList names;
    EnumComPorts(names);
    fill(names);
}

void TComSelect::SelectBaudRate()
{
    // The list runs from ordinal 0 up to and including br256000.
    fill(allTexts(br256000, BaudRateToStr));
}

void TComSelect::SelectDataBits()
{
    fill(allTexts(dbEight, DataBitsToStr));
}

void TComSelect::SelectStopBits()
{
    fill(allTexts(sbTwoStopBits, StopBitsToStr));
}

void TComSelect::SelectParity()
{
    fill(allTexts(prSpace, ParityToStr));
}

void TComSelect::SelectFlowControl()
{
    fill(allTexts(fcCustom, FlowControlToStr));
}

void TComSelect::Change(const QString &Text)
{
    // The pending value is stored even without AutoApply, so a later ApplySettings call writes it.
    setPending(Text);
    if (FAutoApply)
        ApplySettings();
}

void TComSelect::setPending(const QString &Text)
{
    switch (FComProperty) {
    case cpNone:
        break;
    case cpPort:
        FPort = Text;
        break;
    case cpBaudRate:
        FBaudRate = StrToBaudRate(Text);
        break;
    case cpDataBits:
        FDataBits = StrToDataBits(Text);
        break;
    case cpStopBits:
        FStopBits = StrToStopBits(Text);
        break;
    case cpParity:
        FParity = StrToParity(Text);
        break;
    case cpFlowControl:
        FFlowControl = StrToFlowControl(Text);
        break;
    }
}

void TComSelect::ApplySettings()
{
    // Without a bound port the pending value is kept and nothing is written.
    if (!FComPort)
        return;
    switch (FComProperty) {
    case cpNone:
        break;
    case cpPort:
        FComPort->SetPort(FPort);
        break;
    case cpBaudRate:
        FComPort->SetBaudRate(FBaudRate);
        break;
    case cpDataBits:
        FComPort->SetDataBits(FDataBits);
        break;
    case cpStopBits:
        FComPort->SetStopBits(FStopBits);
        break;
    case cpParity:
        FComPort->Parity()->SetBits(FParity);
        break;
    case cpFlowControl:
        FComPort->FlowControl()->SetFlowControl(FFlowControl);
        break;
    }
}

QString TComSelect::currentText() const
{
    switch (FComProperty) {
    case cpNone:
        break;
    case cpPort:
        // FComPort is dereferenced without a check here; UpdateSettings calls this only after
        // testing the port.
        return FComPort->Port();
    case cpBaudRate:
        return BaudRateToStr(FComPort->BaudRate());
    case cpDataBits:
        return DataBitsToStr(FComPort->DataBits());
    case cpStopBits:
        return StopBitsToStr(FComPort->StopBits());
    case cpParity:
        return ParityToStr(FComPort->Parity()->Bits());
    case cpFlowControl:
        return FlowControlToStr(FComPort->FlowControl()->FlowControl());
    }
    return QString();
}

void TComSelect::UpdateSettings(int &ItemIndex)
{
    if (!FComPort)
        return;
    const QString text = currentText();
    const QStringList items = FItems->stringList();
    // For example, a port on "COM3" with the list {"COM1", "COM2"} leaves ItemIndex at -1.
    ItemIndex = -1;
    for (int i = 0; i < items.size(); ++i) {
        // Letter case is ignored, as in SetText, so a port set to "com1" still finds the entry
        // "COM1".
        if (QString::compare(items.at(i), text, Qt::CaseInsensitive) == 0) {
            ItemIndex = i;
            break;
        }
    }
    if (ItemIndex >= 0)
        setPending(items.at(ItemIndex));
}
