#include "net/ClientConnection.h"

#include "log/AppException.h"
#include "log/Messages.h"
#include "http/HttpHeadReader.h"
#include "net/ConnectionBytes.h"
#include "net/FairShare.h"
#include "net/PeerGroup.h"

#include <QSocketNotifier>

#include <algorithm>

namespace {
// Each read offers this much room: few calls for a big job, and memory is
// only taken where bytes land.
constexpr std::int64_t ReadSize = 1024 * 1024;
// Bytes taken from one connection before the event loop turns again, so
// that one fast client does not starve the others.
constexpr std::int64_t ReadPerEvent = 4 * 1024 * 1024;
// How long a closing connection waits for its client to stop sending.
constexpr int LingerMs = 10000;

std::chrono::milliseconds IdleLimit = ClientConnection::DefaultIdleLimit;
} // namespace

void ClientConnection::setIdleLimit(std::chrono::milliseconds limit)
{
    IdleLimit = limit;
}

std::chrono::milliseconds ClientConnection::idleLimit()
{
    return IdleLimit;
}

ClientConnection::ClientConnection(SocketHandle socket, QByteArray peer)
    : m_socket(std::move(socket)),
      m_budget(DescriptorsEach),
      m_notifier(std::make_unique<QSocketNotifier>(m_socket.get(), QSocketNotifier::Read)),
      m_peer(std::move(peer)),
      m_group(PeerGroup::of(m_peer)),
      m_job(std::make_unique<JobStore>())
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ClientConnection::onReadable);
    m_lingerTimer.setSingleShot(true);
    connect(&m_lingerTimer, &QTimer::timeout, this, &ClientConnection::release);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_idleTimer, &QTimer::timeout, this, &ClientConnection::onIdle);
    m_idleTimer.start(IdleLimit);
    m_sinceAccept.start();
    FairShare::instance().add(this);
}

ClientConnection::~ClientConnection()
{
    FairShare::instance().remove(this);
}

bool ClientConnection::sentNothing() const
{
    // Bytes waiting in the socket, not read yet, count as sent.
    return isReceiving() && m_job && m_job->isEmpty() && NativeSocket::pending(m_socket.get()) == 0;
}

bool ClientConnection::hasSentNothingFor(int ms) const
{
    return m_sinceAccept.hasExpired(ms) && sentNothing();
}

void ClientConnection::evict()
{
    if (sentNothing())
        reset();
}

void ClientConnection::cutForRoom()
{
    if (!isReceiving())
        return;
    emit droppedForRoom(this);
    reset();
}

qint64 ClientConnection::send(const QByteArray &bytes)
{
    if (m_state != State::Receiving)
        return -1;
    return NativeSocket::send(m_socket.get(), bytes.constData(), bytes.size());
}

void ClientConnection::onReadable()
{
    if (m_state == State::Closed) {
        lingerRead();
        return;
    }
    if (m_state != State::Receiving || m_completing)
        return;
    if (m_sink) {
        readStream();
        return;
    }
    try {
        if (!readAvailable(true))
            return;
    } catch (const std::bad_alloc &) {
        // A job larger than the memory the process can get is refused:
        // dropped unprinted, the connection closed, the failure logged.
        m_job.reset();
        release();
        AppExceptionHandler::instance().AppException(Msg::outOfMemory());
        return;
    }
    if (m_input == Input::Ended)
        complete();
}

// Reads what is waiting into the job, up to the share of one event. Gives
// false when a browser's request was announced (the handler took over).
bool ClientConnection::readAvailable(bool stopAtRequest)
{
    std::int64_t taken = 0;
    while (m_input == Input::Open && taken < ReadPerEvent) {
        const bool first = m_job->isEmpty();
        const JobStore::Room room = m_job->room(static_cast<std::size_t>(ReadSize));
        const NativeSocket::Received got =
            NativeSocket::receive(m_socket.get(), room.data, static_cast<std::int64_t>(room.size));
        switch (got.outcome) {
        case NativeSocket::Received::Data:
            m_job->commit(static_cast<std::size_t>(got.count));
            taken += got.count;
            // A living client, however slow, is never cut.
            m_idleTimer.start(IdleLimit);
            // Only the first bytes of a connection are looked at.
            if (stopAtRequest && first
                && ClassifyConnectionBytes(QByteArrayView(room.data, got.count))
                    == ConnectionBytes::Request) {
                emit requestArrived(this);
                return false;
            }
            if (stopAtRequest && !m_firstLineDecided
                && firstLineSaysHttp(QByteArrayView(room.data, got.count))) {
                emit httpArrived(this);
                return false;
            }
            break;
        case NativeSocket::Received::WouldBlock:
            return true;
        case NativeSocket::Received::End:
        case NativeSocket::Received::Error:
            // A reset ends the job like a close: what arrived is the job.
            m_input = Input::Ended;
            break;
        }
    }
    return true;
}

// Collects the first line until it is known whether the connection speaks
// HTTP; a print job's first bytes tell within a few bytes that it does not.
bool ClientConnection::firstLineSaysHttp(QByteArrayView bytes)
{
    m_firstLine.append(bytes.first(std::min(bytes.size(), HttpHeadReader::MaxFirstLine - m_firstLine.size())));
    const HttpHeadReader::FirstLine line = HttpHeadReader::classifyFirstLine(m_firstLine);
    if (line == HttpHeadReader::FirstLine::Undecided)
        return false;
    m_firstLineDecided = true;
    // A browser's GET keeps the page's own rule. Other requests go to the
    // handler of httpArrived() when their method is one of HTTP's own, in
    // capitals as HTTP spells them: "get / HTTP/1.0" stays a job, as it
    // always was.
    const qsizetype space = m_firstLine.indexOf(' ');
    const QByteArray method = m_firstLine.left(space);
    const bool http = line == HttpHeadReader::FirstLine::HttpRequest && method != "GET"
        && std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    m_firstLine = QByteArray();
    return http;
}

void ClientConnection::streamTo(StreamSink sink)
{
    if (m_state != State::Receiving || m_completing || !m_job)
        return;
    m_sink = std::move(sink);
    const std::unique_ptr<JobStore> already = std::move(m_job);
    already->forEachPiece([this](const char *data, std::size_t size) {
        m_sink(QByteArrayView(data, static_cast<qsizetype>(size)));
        return m_state == State::Receiving;
    });
    if (m_state == State::Receiving && m_input == Input::Ended)
        emit inputEnded(this);
}

// A stream's bytes go to its sink as they come; nothing is kept here.
bool ClientConnection::readStream()
{
    char buffer[64 * 1024];
    std::int64_t taken = 0;
    while (m_input == Input::Open && taken < ReadPerEvent && m_state == State::Receiving && !m_streamPaused) {
        const NativeSocket::Received got = NativeSocket::receive(m_socket.get(), buffer, sizeof buffer);
        switch (got.outcome) {
        case NativeSocket::Received::Data:
            taken += got.count;
            if (!m_idleHeld)
                m_idleTimer.start(IdleLimit);
            m_sink(QByteArrayView(buffer, static_cast<qsizetype>(got.count)));
            break;
        case NativeSocket::Received::WouldBlock:
            return true;
        case NativeSocket::Received::End:
        case NativeSocket::Received::Error:
            m_input = Input::Ended;
            m_notifier->setEnabled(false);
            emit inputEnded(this);
            return false;
        }
    }
    return true;
}

bool ClientConnection::write(const QByteArray &bytes)
{
    if (m_state != State::Receiving || !m_socket.isValid())
        return false;
    m_output.append(bytes);
    onWritable();
    return true;
}

void ClientConnection::onWritable()
{
    while (!m_output.isEmpty() && m_socket.isValid()) {
        const qint64 sent = NativeSocket::send(m_socket.get(), m_output.constData(), m_output.size());
        if (sent < 0) {
            // The client is gone: what was for it goes too.
            m_output.clear();
            reset();
            return;
        }
        if (sent == 0)
            break;
        m_output.remove(0, static_cast<qsizetype>(sent));
    }
    if (!m_socket.isValid())
        return;
    if (!m_output.isEmpty()) {
        if (!m_writeNotifier) {
            m_writeNotifier = std::make_unique<QSocketNotifier>(m_socket.get(), QSocketNotifier::Write);
            connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &ClientConnection::onWritable);
        }
        m_writeNotifier->setEnabled(true);
        return;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_closeWhenSent)
        close();
}

void ClientConnection::closeWhenSent()
{
    m_closeWhenSent = true;
    if (m_output.isEmpty())
        close();
}

void ClientConnection::holdIdleLimit(bool hold)
{
    m_idleHeld = hold;
    if (hold)
        m_idleTimer.stop();
    else if (m_state == State::Receiving)
        m_idleTimer.start(IdleLimit);
}

void ClientConnection::pauseStream(bool pause)
{
    if (!m_sink || m_streamPaused == pause)
        return;
    m_streamPaused = pause;
    if (m_state != State::Receiving || m_input != Input::Open)
        return;
    m_notifier->setEnabled(!pause);
    if (pause)
        m_idleTimer.stop();
    else if (!m_idleHeld)
        m_idleTimer.start(IdleLimit);
}

void ClientConnection::finishReceiving()
{
    if (m_state != State::Receiving || m_completing)
        return;
    // Everything already here belongs to the job; what comes later does not.
    try {
        while (m_input == Input::Open && NativeSocket::pending(m_socket.get()) > 0)
            readAvailable(false);
    } catch (const std::bad_alloc &) {
    }
    complete();
}

// Silent for the idle limit: a connection that sent nothing is closed (it
// loses nothing); one that stopped mid-job ends as a failed connection does.
void ClientConnection::onIdle()
{
    if (m_state != State::Receiving || m_completing || m_idleHeld || m_streamPaused)
        return;
    if (m_sink) {
        m_endedIdle = true;
        m_input = Input::Ended;
        m_notifier->setEnabled(false);
        emit inputEnded(this);
        return;
    }
    if (m_job && m_job->isEmpty()) {
        m_job.reset();
        release();
        return;
    }
    m_endedIdle = true;
    m_input = Input::Ended;
    complete();
}

void ClientConnection::complete()
{
    m_idleTimer.stop();
    m_completing = true;
    m_notifier->setEnabled(false);
    emit jobComplete(this);
    // A handler that neither handed the job over nor closed: close.
    if (m_state == State::Receiving)
        close();
}

std::unique_ptr<JobStore> ClientConnection::takeJob()
{
    return std::move(m_job);
}

void ClientConnection::handOver()
{
    if (m_state != State::Receiving)
        return;
    m_state = State::WithSpooler;
    m_notifier->setEnabled(false);
    m_idleTimer.stop();
}

void ClientConnection::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_job.reset();
    m_idleTimer.stop();
    if (m_input == Input::Ended) {
        release();
        return;
    }
    // The client may still be sending (the rest of a browser's request):
    // closing now would reset the connection and could destroy the reply on
    // its way. Say the end, drop what still comes, close when it ends.
    NativeSocket::shutdownSending(m_socket.get());
    m_notifier->setEnabled(true);
    m_lingerTimer.start(LingerMs);
}

void ClientConnection::lingerRead()
{
    char scratch[16 * 1024];
    for (;;) {
        const NativeSocket::Received got = NativeSocket::receive(m_socket.get(), scratch, sizeof scratch);
        if (got.outcome == NativeSocket::Received::WouldBlock)
            return;
        if (got.outcome != NativeSocket::Received::Data) {
            release();
            return;
        }
    }
}

void ClientConnection::reset()
{
    if (!m_socket.isValid())
        return;
    m_job.reset();
    NativeSocket::resetOnClose(m_socket.get());
    release();
}

void ClientConnection::discard()
{
    m_state = State::Closed;
    m_job.reset();
    if (m_socket.isValid())
        NativeSocket::resetOnClose(m_socket.get());
    freeSocket();
}

void ClientConnection::freeSocket()
{
    // Kept, disabled, until the connection goes: this may run inside the
    // notifier's own signal.
    m_notifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    m_output.clear();
    m_lingerTimer.stop();
    m_idleTimer.stop();
    m_socket.reset();
    m_budget.reset();
    FairShare::instance().remove(this);
}

void ClientConnection::release()
{
    if (!m_socket.isValid())
        return;
    m_state = State::Closed;
    freeSocket();
    emit closed(this);
}

QByteArray ClientConnection::receivedFront(std::size_t max) const
{
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(receivedSize(), max));
    QByteArray front(static_cast<qsizetype>(n), Qt::Uninitialized);
    if (n == 0 || !m_job->readAt(0, front.data(), n))
        return {};
    return front;
}
