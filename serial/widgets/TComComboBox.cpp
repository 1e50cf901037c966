/*
 * Puts a TComSelect behind a combo box: the box owns the list model the selector fills, turns user
 * picks into Change calls, and maps the row the selector finds onto its own selection. A bound
 * port is watched through one destroyed connection, held in FPortDestroyed and dropped on rebind,
 * on the port's destruction and in the destructor. Errors raised by a pick are shown rather than
 * thrown into the event loop.
 */
#include "serial/widgets/TComComboBox.h"

#include "support/ExceptionDisplay.h"
#include "serial/TCustomComPort.h"

#include <QStringListModel>

TComComboBox::TComComboBox(QWidget *parent)
    : QComboBox(parent)
    , FItems(new QStringListModel(this))
    , FComSelect(std::make_unique<TComSelect>(FItems))
{
    // A drop-down list: the user can only choose one of the entries.
    setEditable(false);
    setModel(FItems);
    // activated is emitted only for the user's choices, not for setCurrentIndex, so a selection
    // made in code never applies a value to the port.
    connect(this, &QComboBox::activated, this, [this] { runGuarded([this] { Change(); }); });
}

TComComboBox::~TComComboBox()
{
    disconnect(FPortDestroyed);
}

void TComComboBox::SetComPort(TCustomComPort *Value)
{
    if (Value == FComSelect->ComPort())
        return;
    disconnect(FPortDestroyed);
    FComSelect->SetComPort(Value);
    FBoundPort = Value;
    if (Value) {
        FPortDestroyed = connect(Value, &QObject::destroyed, this,
                                 [this](QObject *port) { Notification(port); });
        UpdateSettings();
    }
}

void TComComboBox::SetComProperty(TComProperty Value)
{
    FComSelect->SetComProperty(Value);
    // An empty list (cpNone, or no ports found) has no row to select.
    if (count() == 0)
        return;
    if (FComSelect->ComPort())
        UpdateSettings();
    else
        setCurrentIndex(0);
}

QString TComComboBox::GetText() const
{
    return currentIndex() < 0 ? QString() : itemText(currentIndex());
}

void TComComboBox::SetText(const QString &Value)
{
    for (int i = 0; i < count(); ++i) {
        if (QString::compare(itemText(i), Value, Qt::CaseInsensitive) == 0) {
            setCurrentIndex(i);
            return;
        }
    }
}

void TComComboBox::ApplySettings()
{
    FComSelect->ApplySettings();
}

void TComComboBox::UpdateSettings()
{
    // The current row goes in because UpdateSettings leaves it untouched without a port; a value
    // not in the list comes back as -1 and clears the selection.
    int index = currentIndex();
    FComSelect->UpdateSettings(index);
    setCurrentIndex(index);
}

void TComComboBox::Change()
{
    FComSelect->Change(GetText());
    emit changed();
}

void TComComboBox::Notification(QObject *AComponent)
{
    // The port is already half destroyed here: it is compared by the address
    // taken while it was alive, and never used.
    if (!AComponent || AComponent != FBoundPort)
        return;
    disconnect(FPortDestroyed);
    FComSelect->SetComPort(nullptr);
    FBoundPort = nullptr;
    if (count() > 0)
        setCurrentIndex(0);
}
