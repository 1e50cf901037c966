// The main window's construction and its window events: the components with
// their design-time settings, the start-up when the window is first shown, the
// close query with its confirmations, and the shutdown.

#include "app/TMainForm.h"

#include "app/TPortEdit.h"
#include "app/TStatusBar.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "serial/widgets/TComComboBox.h"
#include "support/ExceptionDisplay.h"
#include "support/ServiceNotifier.h"
#include "ui/TMsgDlg.h"
#include "ui/WindowFont.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The serial port the window starts on, until the port settings file names
// another.
const QString DesignPortName = QStringLiteral("COM1");
constexpr int MemoLines = 400;

} // namespace

TMainForm::TMainForm(QWidget *parent)
    : QMainWindow(parent)
{
    createComponents();
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormDestroy();
    // The port and the server go before the rest of the window: closing the
    // port may still run a hand-over from its event thread, and that must not
    // reach a half-destroyed window.
    ComPort->OnRxChar = nullptr;
    ComPort->OnRxFlag = nullptr;
    ComPort->OnDeviceLost = nullptr;
    ComPort->OnAsyncComplete = nullptr;
    delete ComPort;
    ComPort = nullptr;
    ServerSocket->OnListen = nullptr;
    ServerSocket->OnAccept = nullptr;
    ServerSocket->OnClientConnect = nullptr;
    ServerSocket->OnClientDisconnect = nullptr;
    ServerSocket->OnClientRead = nullptr;
    ServerSocket->OnClientError = nullptr;
    delete ServerSocket;
    ServerSocket = nullptr;
}

QToolButton *TMainForm::addSpeedButton(const QString &name, Glyph glyph,
                                       void (TMainForm::*handler)())
{
    auto *button = new QToolButton(MainToolBar);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(25, 24);
    button->setIcon(glyphIcon(glyph));
    button->setIconSize(QSize(GlyphSize, GlyphSize));
    if (handler) {
        connect(button, &QToolButton::clicked, this,
                [this, handler] { runGuarded([&] { (this->*handler)(); }); });
    }
    MainToolBar->addWidget(button);
    return button;
}

void TMainForm::createComponents()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QLatin1String(programName));
    setFont(windowFont(11));
    resize(480, 400);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The application's port to the ZMT: 9600 8N1, no handshake, DTR held
    // off, RTS held on, line feed as the event character, every event.
    ComPort = new TComPort(this);
    ComPort->setObjectName(QStringLiteral("ComPort"));
    ComPort->SetBaudRate(br9600);
    ComPort->SetPort(DesignPortName);
    ComPort->Parity()->SetBits(prNone);
    ComPort->SetStopBits(sbOneStopBit);
    ComPort->SetDataBits(dbEight);
    ComPort->SetEventChar('\n');
    ComPort->SetEvents(allComEvents);
    ComPort->FlowControl()->SetOutCTSFlow(false);
    ComPort->FlowControl()->SetOutDSRFlow(false);
    ComPort->FlowControl()->SetControlDTR(dtrDisable);
    ComPort->FlowControl()->SetControlRTS(rtsEnable);
    ComPort->FlowControl()->SetXonXoffOut(false);
    ComPort->FlowControl()->SetXonXoffIn(false);
    ComPort->OnRxChar = [this](TCustomComPort *sender, int32_t count) { ComPortRxChar(sender, count); };
    ComPort->OnRxFlag = [this](TCustomComPort *sender) { ComPortRxFlag(sender); };
    ComPort->OnDeviceLost = [this](TCustomComPort *sender) { ComPortDeviceLost(sender); };
    ComPort->OnAsyncComplete
        = [this](TCustomComPort *sender, PAsync request) { ComPortAsyncComplete(sender, request); };

    MainToolBar = new QToolBar(this);
    MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    // The operator may drag the toolbar by its handle to any side of the
    // window; it stays docked. Flat buttons side by side: the port entry's
    // panel takes what the buttons and the handle leave, so the toolbar adds
    // no spacing or margins.
    MainToolBar->setMovable(true);
    MainToolBar->setFloatable(false);
    MainToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    MainToolBar->layout()->setSpacing(0);
    MainToolBar->layout()->setContentsMargins(0, 0, 0, 0);
    MainToolBar->setContentsMargins(0, 0, 0, 0);
    addToolBar(Qt::TopToolBarArea, MainToolBar);
    connect(MainToolBar, &QToolBar::orientationChanged, this,
            [this] { runGuarded([this] { FormResize(); }); });
    SpeedButtonExit = addSpeedButton(QStringLiteral("SpeedButtonExit"), Glyph::Exit,
                                     &TMainForm::SpeedButtonExitClick);
    SpeedButtonPswd = addSpeedButton(QStringLiteral("SpeedButtonPswd"), Glyph::Pswd,
                                     &TMainForm::SpeedButtonPswdClick);
    SpeedButtonCfg = addSpeedButton(QStringLiteral("SpeedButtonCfg"), Glyph::Cfg,
                                    &TMainForm::SpeedButtonCfgClick);

    // The serial port selector lists the machine's ports once, while the
    // window is built, and starts on the port component's own name.
    ComComboBox = new TComComboBox(MainToolBar);
    ComComboBox->setObjectName(QStringLiteral("ComComboBox"));
    ComComboBox->setFixedWidth(75);
    ComComboBox->SetComProperty(cpPort);
    ComComboBox->SetText(DesignPortName);
    ComComboBox->SetComPort(ComPort);
    ComComboBox->SetAutoApply(true);
    MainToolBar->addWidget(ComComboBox);

    SpeedButtonOpen = addSpeedButton(QStringLiteral("SpeedButtonOpen"), Glyph::Open,
                                     &TMainForm::SpeedButtonOpenClick);
    SpeedButtonClose = addSpeedButton(QStringLiteral("SpeedButtonClose"), Glyph::Close,
                                      &TMainForm::SpeedButtonCloseClick);
    PanelEmpty = new QWidget(MainToolBar);
    PanelEmpty->setObjectName(QStringLiteral("PanelEmpty"));
    PanelEmpty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    EditPort = new TPortEdit(PanelEmpty);
    EditPort->move(32, 0);
    EditPort->resize(105, 22);
    SpeedButtonTest = new QToolButton(PanelEmpty);
    SpeedButtonTest->setObjectName(QStringLiteral("SpeedButtonTest"));
    SpeedButtonTest->setIcon(glyphIcon(Glyph::Test));
    SpeedButtonTest->setAutoRaise(true);
    SpeedButtonTest->move(194, 0);
    MainToolBar->addWidget(PanelEmpty);
    SpeedButtonHelp = addSpeedButton(QStringLiteral("SpeedButtonHelp"), Glyph::Help,
                                     &TMainForm::SpeedButtonHelpClick);
    SpeedButtonAbout = addSpeedButton(QStringLiteral("SpeedButtonAbout"), Glyph::About,
                                      &TMainForm::SpeedButtonAboutClick);

    // RefreshControls switches these controls' hints on and off.
    for (QWidget *control :
         std::initializer_list<QWidget *> {SpeedButtonPswd, SpeedButtonCfg, ComComboBox, EditPort,
                                           SpeedButtonOpen, SpeedButtonClose})
        control->installEventFilter(this);

    Terminal = new QPlainTextEdit(this);
    Terminal->setObjectName(QStringLiteral("Terminal"));
    Terminal->setReadOnly(true);
    Terminal->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Terminal->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Terminal->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Terminal->setMaximumBlockCount(MemoLines);

    StatusBar = new TStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->OnDrawPanel = [this](TStatusBar *sender, int panel, const QRect &rect,
                                    QPainter &canvas) {
        StatusBarDrawPanel(sender, panel, rect, canvas);
    };

    auto *client = new QWidget(this);
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Terminal);
    layout->addWidget(StatusBar);
    setCentralWidget(client);

    ServerSocket = new TServerSocket(this);
    ServerSocket->setObjectName(QStringLiteral("ServerSocket"));
    ServerSocket->SetPort(1962);
    ServerSocket->OnListen = [this](QObject *s, TCustomWinSocket *c) { ServerSocketListen(s, c); };
    ServerSocket->OnAccept = [this](QObject *s, TCustomWinSocket *c) { ServerSocketAccept(s, c); };
    ServerSocket->OnClientConnect
        = [this](QObject *s, TCustomWinSocket *c) { ServerSocketClientConnect(s, c); };
    ServerSocket->OnClientDisconnect
        = [this](QObject *s, TCustomWinSocket *c) { ServerSocketClientDisconnect(s, c); };
    ServerSocket->OnClientRead = [this](QObject *s, TCustomWinSocket *c) { ServerSocketClientRead(s, c); };
    ServerSocket->OnClientError = [this](QObject *s, TCustomWinSocket *c, TErrorEvent e, int32_t &code) {
        ServerSocketClientError(s, c, e, code);
    };

    m_lampTimer = new QTimer(this);
    m_lampTimer->setSingleShot(true);
    connect(m_lampTimer, &QTimer::timeout, this,
            [this] { runGuarded([this] { updateQueueLamp(); }); });

    TimerZMT = new QTimer(this);
    TimerZMT->setObjectName(QStringLiteral("TimerZMT"));
    TimerZMT->setSingleShot(true);
    TimerZMT->setInterval(ResponseTimeoutMs);
    connect(TimerZMT, &QTimer::timeout, this, [this] { runGuarded([this] { TimerZMTTimer(); }); });

    TimerReopen = new QTimer(this);
    TimerReopen->setObjectName(QStringLiteral("TimerReopen"));
    TimerReopen->setInterval(ReopenIntervalMs);
    connect(TimerReopen, &QTimer::timeout, this,
            [this] { runGuarded([this] { TimerReopenTimer(); }); });

    // Its watchdog timer turns with this window's loop, the GUI thread's.
    m_service = new ServiceNotifier(this);
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void TMainForm::FormCreate()
{
    LoggedIn = false;
    DeviceBusy = false;
    LockActive = false;
    AuthorizedIPs.clear();
    clearQueue();
    m_queueClock.start();
    LockIP.clear();
    OpenLogFile();
    // The status texts catch up each time the event queue runs empty, so the
    // connection count follows the deferred release of closed connections.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] {
                runGuarded([this] {
                    RefreshStatusTexts();
                    if (m_serviceStatusChanged && m_startedUp)
                        reportServiceStatus();
                });
            });
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // The start-up sequence may ask the operator (a missing configuration
    // file, say); it runs from the loop once the window is on screen rather
    // than inside the show event.
    QMetaObject::invokeMethod(this, [this] { runGuarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

void TMainForm::FormShow()
{
    SpeedButtonExit->setToolTip(QStringLiteral("Wyjście"));
    SpeedButtonHelp->setToolTip(QStringLiteral("Pomoc"));
    SpeedButtonAbout->setToolTip(QStringLiteral("O programie"));
    AddLogLine(true, QStringLiteral("Witamy w programie Hollvan"));
    ReadPortSettings();
    ReadAutostart();
    if (Autostart) {
        LoggedIn = true;
        autostartPortAndServer();
    }
    RefreshControls();
    SpeedButtonTest->hide();
    PruneLogFiles();
    // Started: serving, waiting for a port, or waiting for an operator, as the
    // status says.
    m_startedUp = true;
    reportServiceStatus();
    m_service->ready();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    runGuarded([&] { FormCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    runGuarded([this] { FormClose(); });
    event->accept();
}

void TMainForm::FormCloseQuery(bool &CanClose)
{
    WritePortSettings();
    const int32_t n = ConnectionCount();
    if (n < 0)
        return;
    if (n == 0) {
        if (ShowMsgDlg(MsgKind::Warning, MsgButtons::YesNo,
                       QStringLiteral("Serwer zostanie zamknięty\nJestes pewien?"))
            == MsgResult::Left)
            DeactivateServer();
        else
            CanClose = false;
        return;
    }
    if (!confirmClosingConnections(MsgButtons::OkCancel)) {
        CanClose = false;
        return;
    }
    // From the last connection down to the first: a closed connection keeps
    // its place until it is released, so the indices stay valid.
    TServerWinSocket *listener = ServerSocket->ServerWinSocket();
    for (int32_t i = listener->ClientCount() - 1; i >= 0; --i)
        listener->ClientAt(i)->CloseConnection();
    DeactivateServer();
}

void TMainForm::FormClose()
{
    stopWaiting();
    // The program ends from here without going idle again: the last state
    // (the server switched off, say) is told now.
    reportServiceStatus();
    Log.close();
}

void TMainForm::FormDestroy()
{
    clearQueue();
    AuthorizedIPs.clear();
    Log.close();
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    runGuarded([this] { FormResize(); });
}

void TMainForm::FormResize()
{
    // Across the window the port entry stays between the Close button and the
    // Help and About buttons, whatever room the drag handle takes. Down a
    // side the panel is as wide as the entry.
    if (MainToolBar->orientation() == Qt::Vertical) {
        PanelEmpty->setFixedWidth(EditPort->geometry().right() + 1);
    } else {
        const int handle = MainToolBar->isMovable() ? MainToolBar->style()->pixelMetric(
                               QStyle::PM_ToolBarHandleExtent, nullptr, MainToolBar)
                                                    : 0;
        PanelEmpty->setFixedWidth(qMax(0, width() - 254 - handle));
    }
    // The toolbar has been laid out for the new width with the panel's old
    // one, and has put what did not fit behind its extension button; it does
    // not look again by itself when the panel narrows.
    MainToolBar->layout()->invalidate();
}

int TMainForm::ShowMsgDlg(int kind, int buttons, const QString &text)
{
    return ::ShowMsgDlg(this, kind, buttons, text);
}
