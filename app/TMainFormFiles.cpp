// The main window's files: the event log (the memo and the log file) and the
// data files under data/ (start mode, authorized clients, port settings).

#include "app/TMainForm.h"

#include "app/TPortEdit.h"
#include "config/ConfigFile.h"
#include "config/PortSettingsFile.h"
#include "serial/TComPort.h"
#include "serial/widgets/TComComboBox.h"
#include "support/Unattended.h"
#include "ui/TMsgDlg.h"

#include <QPlainTextEdit>

#include <ctime>

namespace {

// The local time of day in the system's long time format.
QString longTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, "%X", &local);
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

} // namespace

// ---------------------------------------------------------------------------
// Event log

void TMainForm::AddLogLine(bool withTime, const QString &text)
{
    const QString line = (withTime ? longTimeText() : QString()) + QStringLiteral("> ") + text;
    // The memo keeps the latest lines only, so a long run does not grow the
    // window's memory; a wrapped line is still one line here.
    Terminal->appendPlainText(line);
    // With nobody at the screen the journal tells the same story as the
    // log folder.
    if (isUnattended())
        echoToStdout(line);
    if (Log.write(line))
        OpenLogFile();
}

void TMainForm::OpenLogFile()
{
    // A failed rotation keeps the open file in use and is tried again after
    // the next 10000 characters; the operator hears of it once, not at every
    // try, until a file can be opened again.
    if (Log.OpenLogFile()) {
        m_logFailing = false;
    } else if (!m_logFailing) {
        m_logFailing = true;
        ShowMsgDlg(MsgKind::Error, MsgButtons::Close,
                   QStringLiteral("Plik log nie może byc otwarty"));
    }
}

int32_t TMainForm::CountLogFiles() const
{
    return Log.CountLogFiles();
}

void TMainForm::PruneLogFiles()
{
    Log.PruneLogFiles();
}

// ---------------------------------------------------------------------------
// Data files

bool TMainForm::configurationReadable(FileStatus status)
{
    switch (status) {
    case FileStatus::Missing:
        ShowMsgDlg(MsgKind::Warning, MsgButtons::Close,
                   QStringLiteral("Nie znaleziono pliku konfiguracyjnego"));
        return false;
    case FileStatus::Unreadable:
        ShowMsgDlg(MsgKind::Error, MsgButtons::Close,
                   QStringLiteral("Brak dostępu do pliku konfiguracyjnego"));
        return false;
    case FileStatus::Ok:
        break;
    }
    return true;
}

void TMainForm::ReadAutostart()
{
    const AutostartSetting result = readAutostart(QLatin1String(configFilePath));
    if (!configurationReadable(result.status))
        return;
    Autostart = result.autostart;
    if (Autostart)
        AddLogLine(true, QStringLiteral("Autostart włączony"));
}

void TMainForm::ReadAuthorizedClients()
{
    const AuthorizedClients result = readAuthorizedClients(QLatin1String(configFilePath));
    if (!configurationReadable(result.status))
        return;
    AddLogLine(true, QStringLiteral("Autoryzowani klienci:"));
    for (const AuthorizedClient &client : result.clients) {
        AuthorizedIPs.append(client.ip);
        AddLogLine(false, QStringLiteral("%1 IP=[%2]").arg(client.name, client.ip));
    }
}

void TMainForm::ReadPortSettings()
{
    const PortSettings settings = readPortSettings(QLatin1String(portSettingsFilePath));
    // Without the file the design-time settings stay; that needs no message.
    if (settings.status == FileStatus::Missing || !configurationReadable(settings.status))
        return;
    for (const PortSettingsEntry &entry : settings.entries) {
        if (entry.kind == PortSettingsEntry::SerialPort) {
            QStringList items;
            for (int i = 0; i < ComComboBox->count(); ++i)
                items.append(ComComboBox->itemText(i));
            const int index = choosePortIndex(items, entry.text);
            if (index >= 0) {
                ComComboBox->setCurrentIndex(index);
                ComPort->SetPort(items.at(index));
            }
        } else {
            // The entry judges the text as if it had been typed, a line end
            // read with it included.
            EditPort->setText(entry.text);
        }
    }
}

void TMainForm::WritePortSettings()
{
    if (!writePortSettings(QLatin1String(portSettingsFilePath), SelectedPortName(),
                           EditPort->text()))
        ShowMsgDlg(MsgKind::Error, MsgButtons::Close, QStringLiteral("Brak dostępu"));
}
