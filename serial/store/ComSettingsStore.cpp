/*
 * Saves and restores a serial port's settings through one table of named values, each with a
 * group, a text or number getter and setter, an optional presence test and an ini default.
 * StoreSettings and LoadSettings pick the ini or registry path, open and read the backing file,
 * then hand it to the virtual Store* and Load* methods. Those methods walk the table with
 * forEachValue, filtered by the chosen groups. Loading runs between the port's BeginUpdate and
 * EndUpdate. Any exception from any step is logged and replaced by an EComPort carrying the store
 * or load code.
 */
#include "serial/store/ComSettingsStore.h"

#include "serial/EComPort.h"
#include "serial/store/IniFile.h"
#include "serial/store/SettingsRegistry.h"
#include "serial/TCustomComPort.h"

#include <optional>
#include <stdexcept>

namespace {

using Port = TCustomComPort;

// One stored value: its group, its name, and how it is taken from and given
// to the port, as a text or as a number.
struct SettingValue
{
    // Decides, through the groups chosen in StoredProps, whether this value is visited at all.
    TStoredProp group;
    const char *name;
    // Each table entry fills exactly one pair, text/setText or number/setNumber; the visitors test
    // text first and otherwise call the number functions without checking them.
    QString (*text)(const Port &) = nullptr;
    void (*setText)(Port &, const QString &) = nullptr;
    // Numbers go to the ini file as decimal text and to the registry as dword values of eight hex
    // digits.
    int32_t (*number)(const Port &) = nullptr;
    void (*setNumber)(Port &, int32_t) = nullptr;
    // Whether the value is written and read at all with the port's current settings.
    bool (*present)(const Port &) = nullptr;
    // What a missing ini key reads as, instead of the current value.
    std::optional<int32_t> iniMissing = std::nullopt;
};

// Every stored value, in the order in which they are written and read: by
// group, and within a group. Later values override what a preset set before
// (FlowControl.ControlRTS after FlowControl).
const SettingValue settingValues[] = {
    {.group = spBasic,
     .name = "Port",
     .text = [](const Port &p) { return p.Port(); },
     .setText = [](Port &p, const QString &v) { p.SetPort(v); }},
    {.group = spBasic,
     .name = "BaudRate",
     .text = [](const Port &p) { return BaudRateToStr(p.BaudRate()); },
     .setText = [](Port &p, const QString &v) { p.SetBaudRate(StrToBaudRate(v)); }},
    {.group = spBasic,
     .name = "CustomBaudRate",
     .number = [](const Port &p) { return p.CustomBaudRate(); },
     .setNumber = [](Port &p, int32_t v) { p.SetCustomBaudRate(v); },
     .present = [](const Port &p) { return p.BaudRate() == brCustom; },
     .iniMissing = 9600},
    {.group = spBasic,
     .name = "StopBits",
     .text = [](const Port &p) { return StopBitsToStr(p.StopBits()); },
     .setText = [](Port &p, const QString &v) { p.SetStopBits(StrToStopBits(v)); }},
    {.group = spBasic,
     .name = "DataBits",
     .text = [](const Port &p) { return DataBitsToStr(p.DataBits()); },
     .setText = [](Port &p, const QString &v) { p.SetDataBits(StrToDataBits(v)); }},
    {.group = spBasic,
     .name = "Parity",
     .text = [](const Port &p) { return ParityToStr(p.Parity()->Bits()); },
     .setText = [](Port &p, const QString &v) { p.Parity()->SetBits(StrToParity(v)); }},
    {.group = spBasic,
     .name = "FlowControl",
     .text = [](const Port &p) { return FlowControlToStr(p.FlowControl()->FlowControl()); },
     .setText
     = [](Port &p, const QString &v) { p.FlowControl()->SetFlowControl(StrToFlowControl(v)); }},

    {.group = spOthers,
     .name = "EventChar",
     .text = [](const Port &p) { return CharToSettingStr(p.EventChar()); },
     .setText = [](Port &p, const QString &v) { p.SetEventChar(SettingStrToChar(v)); }},
    {.group = spOthers,
     .name = "DiscardNull",
     .text = [](const Port &p) { return YesNoToStr(p.DiscardNull()); },
     .setText = [](Port &p, const QString &v) { p.SetDiscardNull(StrToYesNo(v)); }},

    {.group = spParity,
     .name = "Parity.Check",
     .text = [](const Port &p) { return YesNoToStr(p.Parity()->Check()); },
     .setText = [](Port &p, const QString &v) { p.Parity()->SetCheck(StrToYesNo(v)); }},
    {.group = spParity,
     .name = "Parity.Replace",
     .text = [](const Port &p) { return YesNoToStr(p.Parity()->Replace()); },
     .setText = [](Port &p, const QString &v) { p.Parity()->SetReplace(StrToYesNo(v)); }},
    {.group = spParity,
     .name = "Parity.ReplaceChar",
     .text = [](const Port &p) { return CharToSettingStr(p.Parity()->ReplaceChar()); },
     .setText = [](Port &p, const QString &v) { p.Parity()->SetReplaceChar(SettingStrToChar(v)); }},

    {.group = spBuffer,
     .name = "Buffer.OutputSize",
     .number = [](const Port &p) { return p.Buffer()->OutputSize(); },
     .setNumber = [](Port &p, int32_t v) { p.Buffer()->SetOutputSize(v); }},
    {.group = spBuffer,
     .name = "Buffer.InputSize",
     .number = [](const Port &p) { return p.Buffer()->InputSize(); },
     .setNumber = [](Port &p, int32_t v) { p.Buffer()->SetInputSize(v); }},

    {.group = spTimeouts,
     .name = "Timeouts.ReadInterval",
     .number = [](const Port &p) { return p.Timeouts()->ReadInterval(); },
     .setNumber = [](Port &p, int32_t v) { p.Timeouts()->SetReadInterval(v); }},
    {.group = spTimeouts,
     .name = "Timeouts.ReadTotalConstant",
     .number = [](const Port &p) { return p.Timeouts()->ReadTotalConstant(); },
     .setNumber = [](Port &p, int32_t v) { p.Timeouts()->SetReadTotalConstant(v); }},
    {.group = spTimeouts,
     .name = "Timeouts.ReadTotalMultiplier",
     .number = [](const Port &p) { return p.Timeouts()->ReadTotalMultiplier(); },
     .setNumber = [](Port &p, int32_t v) { p.Timeouts()->SetReadTotalMultiplier(v); }},
    {.group = spTimeouts,
     .name = "Timeouts.WriteTotalConstant",
     .number = [](const Port &p) { return p.Timeouts()->WriteTotalConstant(); },
     .setNumber = [](Port &p, int32_t v) { p.Timeouts()->SetWriteTotalConstant(v); }},
    {.group = spTimeouts,
     .name = "Timeouts.WriteTotalMultiplier",
     .number = [](const Port &p) { return p.Timeouts()->WriteTotalMultiplier(); },
     .setNumber = [](Port &p, int32_t v) { p.Timeouts()->SetWriteTotalMultiplier(v); }},

    {.group = spFlowControl,
     .name = "FlowControl.ControlRTS",
     .text = [](const Port &p) { return RTSControlToStr(p.FlowControl()->ControlRTS()); },
     .setText
     = [](Port &p, const QString &v) { p.FlowControl()->SetControlRTS(StrToRTSControl(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.ControlDTR",
     .text = [](const Port &p) { return DTRControlToStr(p.FlowControl()->ControlDTR()); },
     .setText
     = [](Port &p, const QString &v) { p.FlowControl()->SetControlDTR(StrToDTRControl(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.DSRSensitivity",
     .text = [](const Port &p) { return YesNoToStr(p.FlowControl()->DSRSensitivity()); },
     .setText
     = [](Port &p, const QString &v) { p.FlowControl()->SetDSRSensitivity(StrToYesNo(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.OutCTSFlow",
     .text = [](const Port &p) { return YesNoToStr(p.FlowControl()->OutCTSFlow()); },
     .setText = [](Port &p, const QString &v) { p.FlowControl()->SetOutCTSFlow(StrToYesNo(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.OutDSRFlow",
     .text = [](const Port &p) { return YesNoToStr(p.FlowControl()->OutDSRFlow()); },
     .setText = [](Port &p, const QString &v) { p.FlowControl()->SetOutDSRFlow(StrToYesNo(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.TxContinueOnXoff",
     .text = [](const Port &p) { return YesNoToStr(p.FlowControl()->TxContinueOnXoff()); },
     .setText
     = [](Port &p, const QString &v) { p.FlowControl()->SetTxContinueOnXoff(StrToYesNo(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.XonXoffIn",
     .text = [](const Port &p) { return YesNoToStr(p.FlowControl()->XonXoffIn()); },
     .setText = [](Port &p, const QString &v) { p.FlowControl()->SetXonXoffIn(StrToYesNo(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.XonXoffOut",
     .text = [](const Port &p) { return YesNoToStr(p.FlowControl()->XonXoffOut()); },
     .setText = [](Port &p, const QString &v) { p.FlowControl()->SetXonXoffOut(StrToYesNo(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.XoffChar",
     .text = [](const Port &p) { return CharToSettingStr(p.FlowControl()->XoffChar()); },
     .setText
     = [](Port &p, const QString &v) { p.FlowControl()->SetXoffChar(SettingStrToChar(v)); }},
    {.group = spFlowControl,
     .name = "FlowControl.XonChar",
     .text = [](const Port &p) { return CharToSettingStr(p.FlowControl()->XonChar()); },
     .setText
     = [](Port &p, const QString &v) { p.FlowControl()->SetXonChar(SettingStrToChar(v)); }},
};

// Visits the values of the chosen groups in their order. Whether a value is
// present is decided when it is reached, so a rate loaded as brCustom brings
// in the custom rate after it.
template<typename Visit> void forEachValue(const Port &port, TStoredProps groups, Visit visit)
{
    // Table order is the only order. With groups {spFlowControl, spBasic}, BaudRate is still set
    // before CustomBaudRate is tested, and FlowControl still comes before FlowControl.ControlRTS,
    // whatever order the groups were added in.
    for (const SettingValue &value : settingValues) {
        // A group missing from the set skips all of its values.
        if (!groups.contains(value.group))
            continue;
        // A null present means the value is always visited. CustomBaudRate is tested against the
        // port as it is at this moment, so during a load it follows the BaudRate that was just
        // set.
        if (value.present && !value.present(port))
            continue;
        // The table name is used unchanged as the ini key and as the registry value name.
        visit(value, QString::fromLatin1(value.name));
    }
}

// The error of one step; its text goes to the log when the store replaces it
// by its own code.
[[noreturn]] void fail(const QString &what)
{
    // The message travels as UTF-8: toStdString here, fromUtf8 in describe.
    throw std::runtime_error(what.toStdString());
}

// Turns a captured exception back into text for the log; anything not derived from std::exception
// gives a fixed text.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// Keeps only a reference, so the port must outlive this store.
ComSettingsStore::ComSettingsStore(TCustomComPort &ComPort)
    : FComPort(ComPort)
{ }

// Any store type other than stIniFile, not only stRegistry, takes the registry path.
void ComSettingsStore::StoreSettings(TStoreType StoreType, const QString &StoreTo)
{
    try {
        if (StoreType == stIniFile)
            storeIniFile(StoreTo);
        else
            storeRegistry(StoreTo);
    } catch (...) {
        // The caller learns only that storing failed; the cause goes to the log.
        qWarning("Hollvan: storing the port settings failed: %s",
                 qPrintable(describe(std::current_exception())));
        // Replaces the original exception, so callers never see its type or text, only the store
        // code.
        throw EComPort(ComErrStoreSettings);
    }
}

// Collects the first failure instead of throwing at once, so that EndUpdate is reached on every
// path before the error is reported.
void ComSettingsStore::LoadSettings(TStoreType StoreType, const QString &LoadFrom)
{
    // Empty until a step fails; only the first failure is kept.
    std::exception_ptr error;
    // Comes before any setter runs, so every value set by the load falls inside one update.
    FComPort.BeginUpdate();
    try {
        if (StoreType == stIniFile)
            loadIniFile(LoadFrom);
        else
            loadRegistry(LoadFrom);
    } catch (...) {
        // Captured rather than rethrown, so that the matching EndUpdate below still runs.
        error = std::current_exception();
    }
    // Always ends the update, also after a failure: the values set so far
    // stay set and reach an open device here.
    try {
        FComPort.EndUpdate();
    } catch (...) {
        // An EndUpdate failure is reported only when the load itself succeeded; otherwise the
        // load's own cause is the one that is logged.
        if (!error)
            error = std::current_exception();
    }
    if (error) {
        // The caller learns only that loading failed; the cause goes to the log.
        qWarning("Hollvan: loading the port settings failed: %s", qPrintable(describe(error)));
        // Thrown only after EndUpdate has run, whichever step failed.
        throw EComPort(ComErrLoadSettings);
    }
}

// Load, change in memory, flush: the file is written once, after every value is set, and only if
// the in-memory lines changed.
void ComSettingsStore::storeIniFile(const QString &fileName)
{
    IniFile ini(fileName);
    // The file's other sections and lines are kept, so it is read first; one
    // that cannot be read is not overwritten.
    if (!ini.load())
        fail(QStringLiteral("cannot read %1").arg(fileName));
    // Virtual, so a subclass can change which values go into the already loaded file.
    StoreIniFile(ini);
    if (!ini.flush())
        fail(QStringLiteral("cannot write %1").arg(fileName));
}

// Always uses the default registry file; the location only picks the root and the key inside it.
void ComSettingsStore::storeRegistry(const QString &location)
{
    SettingsRegistry registry;
    // Also fails when there is no default file name, because load gives false for an empty name.
    if (!registry.load())
        fail(QStringLiteral("cannot read the registry %1").arg(registry.fileName()));
    // A location without a backslash opens no key, so StoreRegistry then fails on the first value
    // it writes.
    OpenSettingsKey(registry, location, FComPort.objectName());
    StoreRegistry(registry);
    // A newly created key has already marked the registry changed, so the file is written even
    // when no value differs.
    if (!registry.flush())
        fail(QStringLiteral("cannot write the registry %1").arg(registry.fileName()));
}

void ComSettingsStore::loadIniFile(const QString &fileName)
{
    // Each key missing from the file reads as its default, so a missing file keeps the port's
    // current settings, except the custom rate, which becomes 9600.
    IniFile ini(fileName);
    if (!ini.load())
        fail(QStringLiteral("cannot read %1").arg(fileName));
    // Virtual, so a subclass can read other values from the already loaded file.
    LoadIniFile(ini);
}

void ComSettingsStore::loadRegistry(const QString &location)
{
    SettingsRegistry registry;
    if (!registry.load())
        fail(QStringLiteral("cannot read the registry %1").arg(registry.fileName()));
    // A key created by opening it is not written back: loading changes no file.
    OpenSettingsKey(registry, location, FComPort.objectName());
    LoadRegistry(registry);
}

// Example: Location "hkey_local_machine\Software\Example" with Name "Port1" gives the root
// HKEY_LOCAL_MACHINE, the path "Software\Example\" and the key "Software\Example\Port1".
void ComSettingsStore::OpenSettingsKey(SettingsRegistry &Registry, const QString &Location,
                                       const QString &Name)
{
    // Only the first backslash splits the location; any later ones stay in the path.
    const qsizetype backslash = Location.indexOf(QLatin1Char('\\'));
    if (backslash < 0)
        return;
    // Uppercased so that it can be compared with the upper-case names that rootName returns.
    const QString root = Location.left(backslash).toUpper();
    // Any other root text leaves the registry's root as it was.
    if (root == SettingsRegistry::rootName(SettingsRegistry::Root::LocalMachine))
        Registry.setRootKey(SettingsRegistry::Root::LocalMachine);
    else if (root == SettingsRegistry::rootName(SettingsRegistry::Root::CurrentUser))
        Registry.setRootKey(SettingsRegistry::Root::CurrentUser);
    QString path = Location.mid(backslash + 1);
    // Adds the separator so Name is joined as a child key; fullPath also drops empty parts, so a
    // doubled backslash does no harm.
    if (!path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('\\');
    // canCreate is true, so a missing key is added in memory and becomes the current key.
    Registry.openKey(path + Name, true);
}

void ComSettingsStore::StoreIniFile(IniFile &Ini)
{
    const QString section = FComPort.objectName();
    // Every visited value becomes a Key=Value line in the section named after objectName(); an
    // existing key is replaced where it stands.
    forEachValue(FComPort, FStoredProps, [&](const SettingValue &value, const QString &name) {
        if (value.text)
            Ini.writeString(section, name, value.text(FComPort));
        else
            Ini.writeInteger(section, name, value.number(FComPort));
    });
}

void ComSettingsStore::StoreRegistry(SettingsRegistry &Registry)
{
    // Text values are written as sz values and number values as dword values of the current key.
    forEachValue(FComPort, FStoredProps, [&](const SettingValue &value, const QString &name) {
        const bool written = value.text ? Registry.writeString(name, value.text(FComPort))
                                        : Registry.writeInteger(name, value.number(FComPort));
        // The writes fail only when no key is current, and the first such value stops the store.
        if (!written)
            fail(QStringLiteral("no registry key open for the value %1").arg(name));
    });
}

void ComSettingsStore::LoadIniFile(IniFile &Ini)
{
    const QString section = FComPort.objectName();
    // Each setter runs before the next value is visited, so a later presence test sees the values
    // loaded before it.
    forEachValue(FComPort, FStoredProps, [&](const SettingValue &value, const QString &name) {
        if (value.text) {
            // The port's current text is the default, so a missing key sets the value the port
            // already has.
            value.setText(FComPort, Ini.readString(section, name, value.text(FComPort)));
        } else {
            // Only CustomBaudRate has iniMissing, so a missing or non-numeric key gives 9600
            // rather than the current custom rate; every other number falls back to its current
            // value.
            const int32_t missing = value.iniMissing.value_or(value.number(FComPort));
            value.setNumber(FComPort, Ini.readInteger(section, name, missing));
        }
    });
}

void ComSettingsStore::LoadRegistry(SettingsRegistry &Registry)
{
    // Unlike the ini path, a registry value never falls back to the port's current setting.
    forEachValue(FComPort, FStoredProps, [&](const SettingValue &value, const QString &name) {
        if (value.text) {
            // A missing text reads as the empty text (and so as the
            // conversion's default); a value of another type is an error.
            const std::optional<QString> text = Registry.readString(name);
            // readString gives nullopt only for a value stored with another type; a missing value
            // arrives here as an empty text.
            if (!text)
                fail(QStringLiteral("the registry value %1 is not a text").arg(name));
            value.setText(FComPort, *text);
        } else {
            // A missing number, a value that is not a dword, or data that is not eight hex digits
            // fails the load, and the values set before it stay set.
            const std::optional<int32_t> number = Registry.readInteger(name);
            if (!number)
                fail(QStringLiteral("the registry has no number value %1").arg(name));
            value.setNumber(FComPort, *number);
        }
    });
}
