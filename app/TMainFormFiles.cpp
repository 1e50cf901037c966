// The main window's files: the event log (the memo and the log file) and the
// data files under data/ (start mode, authorized clients, port settings).

#include "app/TMainForm.h"

#include "app/TPortEdit.h"
#include "config/ConfigFile.h"
#include "config/PortSettingsFile.h"
#include "serial/TComPort.h"
#include "serial/widgets/TComComboBox.h"
#include "support/ExceptionDisplay.h"
#include "support/Unattended.h"
#include "ui/TMsgDlg.h"

#include <QFile>
#include <QFileInfo>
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

void TMainForm::AddLogLine(bool withTime, const QString &text, Severity severity)
{
    const QString line = (withTime ? longTimeText() : QString()) + QStringLiteral("> ") + text;
    // The memo keeps the latest lines only, so a long run does not grow the
    // window's memory; a wrapped line is still one line here.
    Terminal->appendPlainText(line);
    // With nobody at the screen the journal tells the same story as the
    // log folder, a fault at its priority.
    if (isUnattended())
        echoToStdout(line, severity);
    switch (Log.write(line)) {
    case EventLog::WriteResult::Written:
        endLogTrouble(LogTrouble::Writes);
        break;
    case EventLog::WriteResult::Rotated:
        m_logTrouble = LogTrouble::None;
        break;
    case EventLog::WriteResult::NotRotated:
        endLogTrouble(LogTrouble::Writes);
        reportLogTrouble(LogTrouble::Folder);
        break;
    case EventLog::WriteResult::Refused:
        reportLogTrouble(LogTrouble::Writes);
        break;
    case EventLog::WriteResult::NotOpen:
        break;
    }
}

void TMainForm::OpenLogFile()
{
    switch (Log.OpenLogFile()) {
    case EventLog::OpenResult::Opened:
        m_logTrouble = LogTrouble::None;
        break;
    case EventLog::OpenResult::NotCreated:
        reportLogTrouble(LogTrouble::Folder);
        break;
    case EventLog::OpenResult::WriteRefused:
        reportLogTrouble(LogTrouble::Writes);
        break;
    }
}

void TMainForm::reportLogTrouble(LogTrouble trouble)
{
    // The operator hears of it once, not at every line or try, until the log
    // works again.
    if (m_logTrouble != LogTrouble::None)
        return;
    m_logTrouble = trouble;
    const auto show = [this] {
        ShowMsgDlg(MsgKind::Error, MsgButtons::Close,
                   QStringLiteral("Plik log nie może byc otwarty"));
    };
    // Unattended the message is a line on standard error. The box an
    // operator sees runs a loop of its own, in which timers and the device's
    // hand-overs go on; it is shown once the handler that logged has ended,
    // so that no handler goes on after it with what it knew before.
    if (isUnattended())
        show();
    else
        QMetaObject::invokeMethod(this, [show] { runGuarded(show); }, Qt::QueuedConnection);
}

void TMainForm::endLogTrouble(LogTrouble trouble)
{
    if (m_logTrouble == trouble)
        m_logTrouble = LogTrouble::None;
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
    if (configurationReadable(result.status)) {
        Autostart = result.autostart;
        if (Autostart)
            AddLogLine(true, QStringLiteral("Autostart włączony"));
    }
    // Without autostart the program waits for an operator, and with nobody at
    // the screen that is for ever: the journal says so, and why.
    if (!Autostart && isUnattended())
        reportToStderr(QStringLiteral("the server will not start without an operator: %1")
                           .arg(noAutostartReason(result.status)),
                       Severity::Error);
}

QString TMainForm::noAutostartReason(FileStatus status) const
{
    const QString path = QLatin1String(configFilePath);
    switch (status) {
    case FileStatus::Missing:
        return QStringLiteral("%1 is missing").arg(path);
    case FileStatus::Unreadable: {
        if (!QFileInfo(path).isFile())
            return QStringLiteral("%1 is not a file").arg(path);
        QFile file(path);
        return file.open(QIODevice::ReadOnly)
            ? QStringLiteral("%1 cannot be read").arg(path)
            : QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    }
    case FileStatus::Ok:
        break;
    }
    const QStringList pieces = readDataFile(path).pieces;
    if (pieces.isEmpty())
        return QStringLiteral("%1 is empty").arg(path);
    QString first = pieces.first();
    // The mode line counts only with its line end.
    if (!first.endsWith(u'\n'))
        return QStringLiteral("the first line of %1, \"%2\", has no line end").arg(path, first);
    first.chop(1);
    return QStringLiteral("the first line of %1 is \"%2\", not \"Auto\"").arg(path, first);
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
            m_unlistedPort = index >= 0 ? QString() : entry.text;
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
