#pragma once
// One accepted connection, from its accept to its close.
//
// Receiving: the bytes are read straight into the job, on the event loop,
// as they arrive. When the peer ends the connection (or it fails), the job
// is complete: jobComplete() is emitted once, and its handler either hands
// the job over (state WithSpooler: the socket stays open, so the client
// hears the close only once the spooler is done with its job) or closes.
// Closed: the socket and its descriptors are given back.
//
// The connection owns its socket and its share of the descriptor budget;
// both go when it is closed or destroyed.

#include "net/DescriptorBudget.h"
#include "job/JobStore.h"
#include "net/NativeSocket.h"

#include <QByteArray>
#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

class ClientConnection : public QObject
{
    Q_OBJECT
public:
    enum class State { Receiving, WithSpooler, Closed };

    ClientConnection(SocketHandle socket, QByteArray peer);
    ~ClientConnection() override;

    State state() const { return m_state; }
    // The client's address, taken at the accept, and the group it counts
    // in for the fair share (PeerGroup).
    QByteArray peerAddress() const { return m_peer; }
    const QByteArray &peerGroup() const { return m_group; }
    // The first bytes received (up to JobStore::HeadSize), while the job is
    // still here.
    QByteArrayView firstBytes() const { return m_job ? m_job->head(JobStore::HeadSize) : QByteArrayView(); }
    // The number of bytes received so far, while the job is still here.
    std::uint64_t receivedSize() const { return m_job ? m_job->size() : 0; }
    // The first bytes received, at most max of them.
    QByteArray receivedFront(std::size_t max) const;

    // One send of the bytes; the count taken, or -1.
    qint64 send(const QByteArray &bytes);
    // Ends the job now, as the peer's close does: what is pending is read
    // first, then jobComplete() is emitted.
    void finishReceiving();

    // For the handler of httpArrived(): from now on the bytes are not a job
    // but a stream of HTTP requests, handed to sink as they arrive (those
    // already here first). The end of the input is told by inputEnded().
    using StreamSink = std::function<void(QByteArrayView bytes)>;
    void streamTo(StreamSink sink);
    // Queues bytes to the client; what the socket does not take at once is
    // sent as it drains. False once the connection is closed.
    bool write(const QByteArray &bytes);
    // Bytes queued and not yet sent.
    qsizetype unsent() const { return m_output.size(); }
    // While a request is with the printer, the client waits in silence: the
    // idle limit does not run. Released, it starts again.
    void holdIdleLimit(bool hold);
    // Stops reading the stream for now (what the client sends waits in the
    // socket, and the client's sending slows to what is taken), or goes on.
    // The idle limit does not run while paused: the silence is ours.
    void pauseStream(bool pause);
    // Closes once everything queued has gone out.
    void closeWhenSent();

    // For the handler of jobComplete(): takes the complete job out.
    std::unique_ptr<JobStore> takeJob();
    // For the handler of jobComplete(): the job went to the spooler; the
    // connection stays open, reading nothing, until close().
    void handOver();

    // The client hears the close. A client still sending (a browser after
    // its page) has its bytes read and dropped for a moment first, so that
    // what was sent to it is not lost to a reset.
    void close();
    // Ends the connection with a reset: its job was dropped (not printed,
    // cancelled, or the service stopped while it was still coming).
    void reset();
    // Resets without any signal: the service is stopping.
    void discard();
    // Lets the connection go to make room for another: it has sent nothing.
    void evict();
    // Ends the connection, mid-job, to make room for another address's:
    // droppedForRoom() tells its job is dropped, then it is reset.
    void cutForRoom();

    // Receiving, and not a byte has come in the first ms since the accept.
    bool hasSentNothingFor(int ms) const;
    bool openFor(int ms) const { return m_sinceAccept.hasExpired(ms); }
    bool isReceiving() const { return m_state == State::Receiving && !m_completing; }

    // The connection went silent mid-job for the idle limit and was ended
    // as a failed connection is: the bytes so far are its job.
    bool endedIdle() const { return m_endedIdle; }

    // A connection's share of the descriptor budget: its socket, and the
    // file its job goes on in once it outgrows memory.
    static constexpr int DescriptorsEach = 2;

    // How long a connection may send nothing before it is ended.
    static constexpr std::chrono::seconds DefaultIdleLimit{270};
    static void setIdleLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds idleLimit();

signals:
    // The first bytes look like a browser's request.
    void requestArrived(ClientConnection *connection);
    // The first line is an HTTP request other than a browser's GET; the
    // handler calls streamTo() (or the connection ends like a job).
    void httpArrived(ClientConnection *connection);
    // A stream's input ended (the client closed, or the connection failed,
    // or went idle).
    void inputEnded(ClientConnection *connection);
    // The client ended the connection, or it failed: the job is whole.
    void jobComplete(ClientConnection *connection);
    // The job so far is dropped to make room for another address's
    // connection; the connection is reset right after.
    void droppedForRoom(ClientConnection *connection);
    // The socket is closed; the owner may dispose of the connection.
    void closed(ClientConnection *connection);

private:
    enum class Input { Open, Ended };
    void onReadable();
    void onWritable();
    bool readAvailable(bool stopAtRequest);
    bool readStream();
    bool firstLineSaysHttp(QByteArrayView bytes);
    void complete();
    void lingerRead();
    void onIdle();
    bool sentNothing() const;
    void freeSocket();
    void release();

    SocketHandle m_socket;
    DescriptorBudget::Token m_budget;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_peer;
    QByteArray m_group;
    std::unique_ptr<JobStore> m_job;
    State m_state = State::Receiving;
    Input m_input = Input::Open;
    bool m_completing = false;
    bool m_endedIdle = false;
    // The first line, kept while it is not yet known whether it is HTTP.
    QByteArray m_firstLine;
    bool m_firstLineDecided = false;
    StreamSink m_sink;
    QByteArray m_output;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    bool m_closeWhenSent = false;
    bool m_idleHeld = false;
    bool m_streamPaused = false;
    QTimer m_lingerTimer;
    QTimer m_idleTimer;
    QElapsedTimer m_sinceAccept;
};

// Disposes of a connection or listener once control is back in the event
// loop: either may be let go from inside one of its own signals.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
using ConnectionPtr = std::unique_ptr<ClientConnection, DeleteLater>;
