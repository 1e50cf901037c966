#pragma once

#include "app/EventLog.h"
#include "config/DataFile.h"
#include "serial/TAsync.h"
#include "support/JournalStream.h"
#include "ui/Glyphs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QPlainTextEdit;
class QPainter;
class QRect;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class ServiceNotifier;
class TComComboBox;
class TComPort;
class TCustomComPort;
class TCustomWinSocket;
class TPortEdit;
class TServerSocket;
class TStatusBar;
enum class TErrorEvent;

// The program's name: the window's caption, the application's title and the
// key of the lock that lets only one copy run.
inline constexpr char programName[] = "Hollvan";

// The main window. It owns the whole server for the life of the process: the
// serial port to the ZMT, the listening socket, the response timer, the event
// log, and the request queue with the flags of the relay and the lock. Every
// handler runs on the GUI thread, so none of this state needs a lock.
//
// One class, its source split by duty: TMainForm.cpp (construction, window
// events), TMainFormControls.cpp (operator states, open and close sequences,
// toolbar), TMainFormStatus.cpp (status bar, the service manager's status),
// TMainFormRelay.cpp (queue, device relay, lock), TMainFormClients.cpp
// (admission, connection events), TMainFormFiles.cpp (event log, data
// files), TMainFormLink.cpp (the device's loss and return, the unattended
// start's waits).
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    // Derived from LoggedIn and the server's Active flag whenever needed,
    // never stored.
    enum class OperatorState { Authorization, Configuration, Transmission };

    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Components.
    TComPort *ComPort = nullptr;
    TServerSocket *ServerSocket = nullptr;
    QTimer *TimerZMT = nullptr;
    QTimer *TimerReopen = nullptr;
    QPlainTextEdit *Terminal = nullptr;
    QToolBar *MainToolBar = nullptr;
    QToolButton *SpeedButtonExit = nullptr;
    QToolButton *SpeedButtonPswd = nullptr;
    QToolButton *SpeedButtonCfg = nullptr;
    TComComboBox *ComComboBox = nullptr;
    QToolButton *SpeedButtonOpen = nullptr;
    QToolButton *SpeedButtonClose = nullptr;
    QToolButton *SpeedButtonHelp = nullptr;
    QToolButton *SpeedButtonAbout = nullptr;
    QToolButton *SpeedButtonTest = nullptr;
    QWidget *PanelEmpty = nullptr;
    TPortEdit *EditPort = nullptr;
    TStatusBar *StatusBar = nullptr;
    StatusImageList ImageList;

    // Server-core state.
    bool LoggedIn = false;
    bool Autostart = false;
    bool DeviceBusy = false;
    bool LockActive = false;
    QString LockIP;
    QByteArray CurrentRequest;
    QByteArray ResponseBuffer;
    QStringList AuthorizedIPs;
    QList<QByteArray> RequestTexts;
    QStringList RequestIPs;
    // When each request arrived (ms of the window's monotonic clock), parallel
    // to RequestTexts: while the port is awaited a request may wait
    // ResponseTimeoutMs in all.
    QList<qint64> RequestArrivals;
    EventLog Log;

    // Window events: start-up, close and shutdown.
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool &CanClose);
    void FormClose();
    void FormDestroy();
    void FormResize();
    bool shownOnce() const { return m_shown; }
    int ShowMsgDlg(int kind, int buttons, const QString &text);

    // Request queue, device relay and the exclusive lock. A request without
    // an answer after ResponseTimeoutMs is dropped.
    static constexpr int ResponseTimeoutMs = 5000;

    // What a client or the device can make the server hold. A well-behaved
    // client (one request at a time, reading its answers) never meets one of
    // these; each keeps one misbehaving peer from costing the others their
    // service or the server its memory.
    //
    // Requests of one address in the queue, the one at the device included.
    // A workstation asks one thing at a time, so 32 is far beyond any real
    // client's need, and a well-behaved client waits behind at most 32
    // requests of any other address.
    static constexpr qsizetype QueuedRequestsPerAddress = 32;
    // Request bytes of one address in the queue. A ZMT request is a line of
    // text; 1 MiB is thousands of them, and caps what a flood costs the
    // server at 1 MiB an address.
    static constexpr qsizetype QueuedBytesPerAddress = 1024 * 1024;
    // Bytes accepted for one connection that the network has not taken. The
    // kernel buffers several MiB of a connection before any of it waits here,
    // so a client that reads its answers at all never comes near; one that
    // has stopped reading is let go at 1 MiB.
    static constexpr qsizetype UnsentBytesPerConnection = 1024 * 1024;
    // Device output that waits for no request (or goes to the lock holder
    // without a line feed) is kept to its newest bytes up to this: far more
    // than any answer of the device, and a bounded cost however long the
    // device talks.
    static constexpr qsizetype KeptOutputLimit = 64 * 1024;
    // The longest request that waits staged on the port (see m_staged). A
    // ZMT request is a line, which the tty takes at once when the event
    // thread writes it; a longer one goes the plain way, written after the
    // answer before it has been dispatched, so that the event thread never
    // carries a long write on while a hand-over waits for the GUI thread
    // (a device that reads a request by its pauses would cut it in two).
    static constexpr qsizetype StagedRequestLimit = 1024;

    void ServerSocketClientRead(QObject *Sender, TCustomWinSocket *Socket);
    void ComPortRxChar(TCustomComPort *Sender, int32_t Count);
    void ComPortRxFlag(TCustomComPort *Sender);
    // The device has taken the head request that SendNext left pending.
    void ComPortAsyncComplete(TCustomComPort *Sender, PAsync AsyncPtr);
    void TimerZMTTimer();
    void SendNext();
    void DropHead();
    int32_t ConnectionCount() const;
    int32_t FindConnection(const QString &ip) const;
    bool IsLockRequest() const;
    bool IsUnlockRequest() const;

    // Admission and connection events.
    void ServerSocketListen(QObject *Sender, TCustomWinSocket *Socket);
    void ServerSocketAccept(QObject *Sender, TCustomWinSocket *Socket);
    void ServerSocketClientConnect(QObject *Sender, TCustomWinSocket *Socket);
    void ServerSocketClientDisconnect(QObject *Sender, TCustomWinSocket *Socket);
    void ServerSocketClientError(QObject *Sender, TCustomWinSocket *Socket, TErrorEvent ErrorEvent,
                                 int32_t &ErrorCode);

    // Event log and data files. A line that reports a fault says how grave
    // it is; the journal files it at that priority.
    void AddLogLine(bool withTime, const QString &text, Severity severity = Severity::Info);
    void OpenLogFile();
    int32_t CountLogFiles() const;
    void PruneLogFiles();
    void ReadAutostart();
    void ReadAuthorizedClients();
    void ReadPortSettings();
    void WritePortSettings();

    // The device link: a lost device is closed and its port opened again
    // about every ReopenIntervalMs while the server runs (or an unattended
    // start waits for its port or its server port).
    static constexpr int ReopenIntervalMs = 1000;
    void ComPortDeviceLost(TCustomComPort *Sender);
    void TimerReopenTimer();
    // The serial port should be open and is not: the device is awaited.
    bool PortAwaited() const { return m_portAwaited; }

    // Operator states, open and close sequences, toolbar.
    OperatorState operatorState() const;
    // Both report nothing; a failure's reason goes to `failure` when given.
    bool OpenSerialPort(const QString &portName, QString *failure = nullptr);
    bool ActivateServer(QString *failure = nullptr);
    void CloseSerialPort();
    void DeactivateServer();
    void CloseAll();
    QString SelectedPortName() const;
    void SpeedButtonExitClick();
    void SpeedButtonOpenClick();
    void SpeedButtonCloseClick();
    void SpeedButtonPswdClick();
    void SpeedButtonCfgClick();
    void SpeedButtonHelpClick();
    void SpeedButtonAboutClick();
    int OpenHelpPage(int pageKind);
    void RefreshControls();

    // Status bar and the service manager's status.
    void RefreshStatusTexts();
    // The state in one line for the service manager ("systemctl status").
    QString ServiceStatusText() const;
    void StatusBarDrawPanel(TStatusBar *Sender, int Panel, const QRect &Rect, QPainter &Canvas);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Construction and window events.
    void createComponents();
    QToolButton *addSpeedButton(const QString &name, Glyph glyph, void (TMainForm::*handler)());
    bool m_shown = false;

    // Relay and lock.
    // Starts the time-out of the request just handed to the device.
    void awaitAnswer();
    // The device refused the head request: it has gone.
    void writeFailed();
    // The head request on its way to the device: written by the port's event
    // thread as the device takes it, so that a device that takes its bytes
    // slowly holds up nothing here. The record is the relay's for good.
    TAsync m_writeRecord;
    PAsync m_write = &m_writeRecord;
    bool m_writing = false; // the head's write is pending
    // The request after the head, staged on the port while the head is at
    // the device: the port's event thread writes it the moment the head's
    // answer ends (its line feed), before the GUI thread has dispatched the
    // answer. Every step that changes what comes next takes it back first
    // (takeBackStaged); one that finds it written accounts for it as if
    // SendNext had written it then. The empty request, which writes nothing,
    // is never staged. The record is the relay's for good; it and the head's
    // record change roles when a written one becomes the head's write.
    TAsync m_stagedRecord;
    PAsync m_stagedWrite = &m_stagedRecord;
    bool m_staged = false;
    // Stages the request after the head when one waits and nothing holds
    // it back.
    void stageNext();
    // Takes the staged request back; true when the port had written it.
    bool takeBackStaged();
    // The event character came while the head was still being written; its
    // answer is taken once the write has ended.
    bool m_answerWhileWriting = false;
    // Ends the lock when the holder's address goes away.
    void releaseLockOf(const QString &ip);
    // Appends a request to the queue unless its address has used up its
    // share (QueuedRequestsPerAddress, QueuedBytesPerAddress); false when it
    // was left out. The first request left out is reported; the streak lasts
    // until nothing of the address waits in the queue any more, so a client
    // that floods without pause is reported once.
    bool enqueueRequest(const QByteArray &text, const QString &ip);
    // Takes the head out of the queue and off its address's share.
    void removeHeadRequest();
    void clearQueue();
    // Sends bytes on a client's connection; a connection with more than
    // UnsentBytesPerConnection waiting to be sent is reported and closed.
    void sendToClient(TCustomWinSocket *Socket, const QByteArray &bytes);
    // A client's fault that the operator and the journal hear of: one line
    // in the event log and, unattended, one on standard error.
    void reportClientFault(const QString &text);
    // What one address has in the queue.
    struct QueueShare
    {
        qsizetype requests = 0;
        qsizetype bytes = 0;
    };
    QHash<QString, QueueShare> m_queueShares;
    // Addresses in a streak of requests left out.
    QSet<QString> m_queueRefused;
    // ms since the request at `index` arrived.
    qint64 waitedMs(qsizetype index) const;
    QElapsedTimer m_queueClock;

    // The device link.
    // The device is gone: closes it, drops the request at the device, and
    // awaits the port when it should serve.
    void portLost();
    // Closes the port; nothing is written to it while it closes (a hand-over
    // that the close runs may end the request at the device).
    void closePort();
    bool m_portClosing = false;
    // The awaited port is open again: requests that have waited their time
    // in all are dropped, the others go to the device in their order.
    void portReturned();
    void awaitPort();
    // Autostart: opens the port and the server; unattended, waits for what
    // did not open.
    void autostartPortAndServer();
    // The unattended start's server port is taken: said once on standard
    // error, tried again with the serial port.
    void awaitServer(const QString &failure);
    void stopWaiting();
    // The unattended start serves the port it was given: the saved one, or
    // the window's own, also when the selector does not list it (yet).
    void selectGivenPort();
    // The saved port name that the selector did not list at start-up.
    QString m_unlistedPort;
    bool m_portAwaited = false;
    bool m_serverAwaited = false; // the unattended start's server port
    bool m_serverWaitReported = false;

    // Files.
    // Tells the operator why a data file cannot be read (the texts speak of
    // the configuration file); true when it was read.
    bool configurationReadable(FileStatus status);
    // Why the configuration file does not ask for autostart.
    QString noAutostartReason(FileStatus status) const;
    // A log folder that cannot take a new file is shown once, until a file
    // can be opened again; a file system that refuses to write, once until a
    // line is written again.
    enum class LogTrouble { None, Folder, Writes };
    void reportLogTrouble(LogTrouble trouble);
    void endLogTrouble(LogTrouble trouble);
    LogTrouble m_logTrouble = LogTrouble::None;

    // Controls and status bar.
    // A control's hint shows on hovering only while its hint is switched on.
    void setShowHint(QWidget *control, bool show);
    QSet<const QObject *> m_hintsOff;
    // The open sequence of the Open button and of autostart; true when the
    // port is open and the server active.
    bool openPortAndServer(QString *failure = nullptr);
    // Asks whether to close the server while clients are connected; true
    // when the operator consents.
    bool confirmClosingConnections(int buttons);
    void updateQueueLamp();
    // What the status bar shows now: the lamp as last drawn, the state and
    // connection count of the texts (none: not set yet).
    bool m_lampDrawnLit = false;
    QTimer *m_lampTimer = nullptr;
    QElapsedTimer m_lampClock; // since the lamp was last asked to repaint
    std::optional<OperatorState> m_statusTextState;
    int32_t m_statusTextCount = -1;
    bool m_statusTextAwaited = false;
    bool m_statusTextServerAwaited = false;
    // Readiness, status and watchdog for the service manager. The status is
    // told when the loop goes idle, so that the steps of one sequence (the
    // port opened, then the server) reach it as one change, and only once the
    // start-up has run.
    void reportServiceStatus();
    ServiceNotifier *m_service = nullptr;
    bool m_serviceStatusChanged = false;
    bool m_startedUp = false;
};
