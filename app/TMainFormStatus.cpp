// The main window's status as others see it: the status bar's texts (the
// operator state and the next step), its owner-drawn panels (the state's lamp,
// the queue lamp, the access symbol), and the one-line status told to the
// service manager.

#include "app/TMainForm.h"

#include "app/TStatusBar.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "support/ServiceNotifier.h"

#include <QPainter>
#include <QTimer>

namespace {

// The queue lamp is repainted at most this often (see updateQueueLamp).
constexpr qint64 LampRefreshMs = 40;

} // namespace

void TMainForm::RefreshStatusTexts()
{
    // Runs each time the event loop goes idle: the texts are only built
    // when what they show has changed.
    const OperatorState state = operatorState();
    const int32_t count = ConnectionCount();
    if (state == m_statusTextState && count == m_statusTextCount
        && m_portAwaited == m_statusTextAwaited && m_serverAwaited == m_statusTextServerAwaited)
        return;
    m_statusTextState = state;
    m_statusTextCount = count;
    m_statusTextAwaited = m_portAwaited;
    m_statusTextServerAwaited = m_serverAwaited;
    m_serviceStatusChanged = true;
    QString stateText;
    QString next;
    switch (state) {
    case OperatorState::Authorization:
        stateText = QStringLiteral("AUTORYZACJA");
        next = QStringLiteral("Wprowadź hasło");
        break;
    case OperatorState::Configuration:
        stateText = QStringLiteral("KONFIGURACJA");
        next = QStringLiteral("Włącz serwer");
        break;
    case OperatorState::Transmission:
        stateText = QStringLiteral("TRANSMISJA:%1").arg(count);
        next = QStringLiteral("Wyłącz serwer");
        break;
    }
    // The device is the next step while its port is awaited.
    if (m_portAwaited)
        next = QStringLiteral("Oczekiwanie na port szeregowy");
    if (StatusBar->panelText(TStatusBar::StatePanel) != stateText)
        StatusBar->setPanelText(TStatusBar::StatePanel, stateText);
    if (StatusBar->panelText(TStatusBar::NextStepPanel) != next)
        StatusBar->setPanelText(TStatusBar::NextStepPanel, next);
}

void TMainForm::reportServiceStatus()
{
    m_serviceStatusChanged = false;
    m_service->setStatus(ServiceStatusText());
}

QString TMainForm::ServiceStatusText() const
{
    // What an administrator needs at a glance: whether it serves and to how
    // many, or what it waits for. An operator state without the server says
    // so in words.
    if (m_portAwaited)
        return QStringLiteral("Oczekiwanie na port szeregowy %1").arg(ComPort->Port());
    if (m_serverAwaited)
        return QStringLiteral("Oczekiwanie na port serwera %1").arg(ServerSocket->Port());
    switch (operatorState()) {
    case OperatorState::Authorization:
        return QStringLiteral("AUTORYZACJA");
    case OperatorState::Configuration:
        return QStringLiteral("Serwer jest wyłączony");
    case OperatorState::Transmission:
        break;
    }
    return QStringLiteral("TRANSMISJA:%1").arg(ConnectionCount());
}

void TMainForm::StatusBarDrawPanel(TStatusBar *Sender, int Panel, const QRect &Rect,
                                   QPainter &Canvas)
{
    int index = 0;
    if (Panel == TStatusBar::QueuePanel) {
        m_lampDrawnLit = !RequestTexts.isEmpty();
        index = m_lampDrawnLit ? ImageLitBulb : ImageUnlitBulb;
    } else {
        // Lamps and access symbols are listed in the order of the states;
        // the lamp is red while the serial port is awaited.
        const int state = int(operatorState());
        if (Panel == TStatusBar::LampPanel)
            index = m_portAwaited ? ImageRedLamp : ImageRedLamp + state;
        else
            index = ImageKey + state;
    }
    const QImage image = ImageList.image(index);
    Sender->setPanelWidth(Panel, TStatusBar::imagePanelWidth(Panel, image.width()));
    drawImageWhiteTransparent(Canvas, Rect.topLeft() + QPoint(1, 2), image);
}

void TMainForm::updateQueueLamp()
{
    // Of the status bar only the lamp follows the queue, and only when it
    // goes from empty to waiting or back. With one busy client that happens
    // twice a request, thousands of times a second: the lamp is repainted at
    // most every LampRefreshMs, which the eye cannot tell from every change,
    // and a request costs the event loop no repaint of its own.
    if (RequestTexts.isEmpty() != m_lampDrawnLit || m_lampTimer->isActive())
        return;
    const qint64 since = m_lampClock.isValid() ? m_lampClock.elapsed() : LampRefreshMs;
    if (since < LampRefreshMs) {
        m_lampTimer->start(int(LampRefreshMs - since));
        return;
    }
    m_lampClock.start();
    StatusBar->update(StatusBar->panelRect(TStatusBar::QueuePanel));
}
