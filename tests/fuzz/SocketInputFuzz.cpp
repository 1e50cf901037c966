#include "tests/fuzz/FuzzTargets.h"

#include "app/TMainForm.h"
#include "net/TCustomWinSocket.h"
#include "serial/TComPort.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char target[] = "socket_input";

const QByteArray Accepted = QByteArrayLiteral("EXE 000\r\n");
const QByteArray Refused = QByteArrayLiteral("LOCK\r\n");
constexpr int Addresses = 4;
constexpr qsizetype MaxRead = 256 * 1024;

// A client's connection over a socket pair: the server's end is a connection
// like an accepted one, the other end the client's.
class PairedConnection : public TCustomWinSocket
{
public:
    PairedConnection(int fd, const QString &address) { attachConnected(fd, address); }
};

struct Client
{
    QString address;
    std::unique_ptr<PairedConnection> connection;
    int peer = -1;
};

// The window reads and writes its files (the event log in log/) in the
// working folder, as the program does in its own. The rig's folder is the
// working folder only while the window is made or an input runs: between
// inputs libFuzzer reads and writes the corpus folders it was given, which
// may be relative to the folder it was started in.
class InFolder
{
public:
    explicit InFolder(const QString &path) : m_back(QDir::currentPath())
    {
        if (!QDir::setCurrent(path))
            std::abort();
    }
    ~InFolder() { QDir::setCurrent(m_back); }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

private:
    QString m_back;
};

// The window with a pseudo-terminal as its device and a few clients, made
// once for the process; each input starts from an idle relay without a lock.
struct Rig
{
    QTemporaryDir work;
    int master = -1;
    std::unique_ptr<TMainForm> form;
    std::array<Client, Addresses> clients;

    Rig()
    {
        if (!work.isValid())
            std::abort();
        const InFolder here(work.path());
        // The folder goes when the process ends (the rig itself is never
        // destroyed).
        static QString folder;
        folder = work.path();
        std::atexit([] { QDir(folder).removeRecursively(); });
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0)
            std::abort();
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        form = std::make_unique<TMainForm>();
        if (!form->OpenSerialPort(QString::fromLocal8Bit(::ptsname(master))))
            std::abort();
        for (int i = 0; i < Addresses; ++i) {
            int fds[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0)
                std::abort();
            clients[i].address = QStringLiteral("10.0.0.%1").arg(i + 1);
            clients[i].connection = std::make_unique<PairedConnection>(fds[0], clients[i].address);
            clients[i].peer = fds[1];
        }
    }
};

Rig &rig()
{
    static int argc = 1;
    static char name[] = "fuzz_socket_input";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    // Kept for the life of the process: it must not outlive the application
    // object, which a test runner destroys before static objects go.
    static Rig *instance = new Rig;
    return *instance;
}

QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

// The relay as the lock protocol and the queue's shares say it must go: what
// each read is answered, and what reaches the device in which order.
struct Model
{
    bool locked = false;
    QString holder;
    std::deque<std::pair<QString, QByteArray>> queue;

    // The reply to a read, or nothing when it is queued (or left out).
    QByteArray read(const QString &ip, const QByteArray &text)
    {
        const QByteArray upper = text.toUpper();
        const bool lock = upper.contains("LOCKE");
        const bool unlock = upper.contains("LOCKD");
        if (locked && ip != holder)
            return Refused;
        if (!locked && unlock)
            return Accepted;
        if (lock) {
            if (!locked) {
                locked = true;
                holder = ip;
            }
            return Accepted;
        }
        if (unlock) {
            locked = false;
            return Accepted;
        }
        qsizetype requests = 0;
        qsizetype bytes = 0;
        for (const auto &[from, queued] : queue) {
            if (from == ip) {
                ++requests;
                bytes += queued.size();
            }
        }
        if (requests < TMainForm::QueuedRequestsPerAddress
            && bytes + text.size() <= TMainForm::QueuedBytesPerAddress)
            queue.emplace_back(ip, text);
        return {};
    }
};

bool runUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 4000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The device takes the request at the head of the queue, checks that it is
// the model's head byte for byte, and answers it.
void answerHead(Rig &r, Model &model, QByteArray &atDevice)
{
    const QByteArray expected = model.queue.front().second;
    const qsizetype before = r.form->RequestTexts.size();
    const bool whole = runUntil([&] {
        atDevice += readAll(r.master);
        return atDevice.size() >= expected.size();
    });
    FUZZ_CHECK(target, whole && atDevice == expected,
               QStringLiteral("the device got %1 bytes for a request of %2 bytes%3")
                   .arg(atDevice.size())
                   .arg(expected.size())
                   .arg(atDevice.startsWith(expected) ? QString() : QStringLiteral(", not its own")));
    atDevice.clear();
    model.queue.pop_front();
    if (::write(r.master, "\n", 1) != 1)
        std::abort();
    FUZZ_CHECK(target, runUntil([&] { return r.form->RequestTexts.size() < before; }),
               QStringLiteral("the answer did not end the request"));
}

} // namespace

// Input: records of a header byte, two length bytes and a repeat count, then
// the bytes of one read. Header bits 0-1: the client; bit 7: the device
// answers the request at the head first. The read's bytes are the record's
// bytes repeated (up to MaxRead), so that short inputs reach the queue's
// bounds. What must hold: every lock command gets its reply, every queued
// byte reaches the device unchanged and in order, and nothing else does.
int fuzzSocketInput(const uint8_t *data, size_t size)
{
    Rig &r = rig();
    const InFolder here(r.work.path());
    Model model;
    r.form->LockActive = false;
    QByteArray atDevice;

    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t header = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 4);
        const int repeat = 1 + data[at + 3];
        const QByteArray piece(reinterpret_cast<const char *>(data + at + 4), qsizetype(length));
        at += 4 + length;
        if ((header & 0x80) && !model.queue.empty())
            answerHead(r, model, atDevice);

        const Client &client = r.clients[header & 3];
        QByteArray text = piece.repeated(repeat).left(MaxRead);
        // A read takes what the socket holds: a text the pair cannot hold at
        // once comes as several reads, as over TCP.
        while (true) {
            const ssize_t n = ::send(client.peer, text.constData(), size_t(text.size()), 0);
            const QByteArray sent = text.left(n < 0 ? 0 : n);
            text.remove(0, sent.size());
            const QByteArray expected = model.read(client.address, sent);
            r.form->ServerSocketClientRead(nullptr, client.connection.get());
            const QByteArray reply = readAll(client.peer);
            FUZZ_CHECK(target, reply == expected,
                       QStringLiteral("a read of %1 bytes from %2 got \"%3\", not \"%4\"")
                           .arg(sent.size())
                           .arg(client.address, QString::fromLatin1(reply.toHex()),
                                QString::fromLatin1(expected.toHex())));
            FUZZ_CHECK(target, r.form->RequestTexts.size() == qsizetype(model.queue.size()),
                       QStringLiteral("%1 requests queued, not %2")
                           .arg(r.form->RequestTexts.size())
                           .arg(model.queue.size()));
            if (text.isEmpty() || r.form->RequestTexts.size() != qsizetype(model.queue.size()))
                break;
        }
        if (r.form->RequestTexts.size() != qsizetype(model.queue.size()))
            break;
    }
    // Everything queued reaches the device in order, and then nothing more.
    while (!model.queue.empty() && r.form->RequestTexts.size() == qsizetype(model.queue.size()))
        answerHead(r, model, atDevice);
    QCoreApplication::processEvents();
    atDevice += readAll(r.master);
    FUZZ_CHECK(target, atDevice.isEmpty(),
               QStringLiteral("the device got %1 bytes nobody queued").arg(atDevice.size()));
    // Whatever went wrong, the next input starts from an idle relay.
    if (!r.form->RequestTexts.isEmpty() || r.form->DeviceBusy) {
        r.form->CloseAll();
        r.form->LoggedIn = true;
        r.form->OpenSerialPort(QString::fromLocal8Bit(::ptsname(r.master)));
        readAll(r.master);
    }
    return 0;
}
