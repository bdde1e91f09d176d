#pragma once
// One client's HTTP connection to a port's IPP printer: the requests it
// sends one after another (keep-alive), each framed (length or chunks,
// compressed or not), its IPP attributes read and answered by the printer,
// and a job's document received like a raw job's bytes (memory, then a
// spill file) and handed to the spooler's line as it arrives (once the line
// reads it, at the pace the line takes it: DocumentFeed); the line
// finishes it at the spooler only once it ended where IPP says it ends. A
// document cut short prints nothing. Lives as a child of its connection and
// goes with it.

#include "http/HttpRequestHead.h"
#include "ipp/IppMessage.h"
#include "spool/Spooler.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class BodyInflater;
class ChunkedDecoder;
class ClientConnection;
class IppPrinter;
class DocumentFeed;

class IppSession : public QObject
{
    Q_OBJECT
public:
    // Hands a document to the spooler's line as it begins to arrive; gives
    // the line's number for the job.
    using Submit = std::function<quint64(IppSession *session, int ippJobId, std::shared_ptr<DocumentFeed> feed,
                                         const DocumentInfo &document)>;
    // The status page's whole HTTP answer to a GET that named hostField as
    // its Host, sent as it is; the connection closes after it.
    using Page = std::function<QByteArray(const QByteArray &hostField)>;

    IppSession(ClientConnection &connection, IppPrinter &printer, Submit submit, Page page);
    ~IppSession() override;

    const QByteArray &client() const { return m_client; }
    // Starts taking the connection's bytes (those already received first).
    void start();
    // The spooler's line is done with the document this session waits on
    // (or that is still coming, when the line gave up early).
    void handedOver(int ippJobId, bool printed, int spoolerJobId);

    // The most bytes a client may send ahead while its request is with the
    // spooler; beyond it the connection is ended.
    static constexpr qsizetype MaxAhead = 1024 * 1024;

private:
    enum class Phase { Head, Body, Waiting, Closing };
    void take(QByteArrayView bytes);
    void process();
    void startRequest(const HttpRequestHead &head);
    bool takeBody(); // false when the body is not done yet
    void bodyBytes(QByteArrayView bytes);
    void documentBytes(QByteArrayView bytes);
    void bodyEnded();
    void inputEnded();
    void answer(const IppMessage &response);
    void httpError(int status);
    void sendAndClose(const QByteArray &bytes);
    void abandonDocument();
    // Lets go of the feed (no more calls from its line) and reads on.
    std::shared_ptr<DocumentFeed> dropFeed();
    void feedHasRoom();

    ClientConnection &m_connection;
    bool m_connectionGone = false; // being destroyed, with the session
    QPointer<IppPrinter> m_printer;
    Submit m_submit;
    Page m_page;
    QByteArray m_client;

    Phase m_phase = Phase::Head;
    bool m_inputEnded = false;
    QByteArray m_in;           // received, not yet taken by the phase
    HttpRequestHead m_head;
    bool m_keepAlive = false;
    bool m_chunked = false;
    std::uint64_t m_bodyLeft = 0;            // with a length
    std::unique_ptr<ChunkedDecoder> m_chunks;
    std::unique_ptr<BodyInflater> m_bodyInflater;     // Content-Encoding
    std::unique_ptr<BodyInflater> m_documentInflater; // IPP "compression"
    bool m_bodyBroken = false;               // the encoding was corrupt

    QByteArray m_ippBytes;     // the IPP message so far
    bool m_ippRead = false;
    std::optional<IppMessage> m_pending;     // the answer, at the body's end
    std::optional<IppMessage> m_request;
    int m_jobId = 0;           // the job whose document is coming or waiting
    DocumentInfo m_document;
    std::shared_ptr<DocumentFeed> m_feed;    // while the document comes
    quint64 m_queueId = 0;                   // its job on the spooler's line
    std::uint64_t m_documentSize = 0;
    // The line gave up before the document ended (the printer could not
    // be opened): the answer waits for the body's end.
    std::optional<std::pair<bool, int>> m_earlyResult;
};
