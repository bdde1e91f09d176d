/*
 * Serves one client connection as a state machine: Head reads an HTTP head, Body takes the
 * request's body, Waiting lasts until the spooler's outcome comes, and Closing drops further
 * input. Body bytes pass through the transfer framing and the body's inflater and collect until
 * the IPP attributes are whole; what follows them goes through a second inflater into the
 * document's feed. A request without a document is answered when its body ends, one whose document
 * came whole after handedOver(). On a kept connection the answer leads back to Head for the next
 * request.
 */
#include "printer/IppSession.h"

#include "http/BodyInflater.h"
#include "http/ChunkedDecoder.h"
#include "http/HttpAuthority.h"
#include "http/HttpBodyFraming.h"
#include "http/HttpHeadReader.h"
#include "http/HttpResponse.h"
#include "ipp/IppReader.h"
#include "ipp/IppWriter.h"
#include "job/DocumentFeed.h"
#include "net/ClientConnection.h"
#include "net/FairShare.h"
#include "printer/IppPrinter.h"
#include "printer/PrinterIcons.h"

namespace {
// The one path the printer answers on; the URI is ipp://HOST:PORT/ipp/print.
bool isPrinterPath(const QByteArray &target)
{
    // The whole target is compared, so a query string after the path gives 404. A GET of "/" never
    // gets here: startRequest() has answered it with the page.
    return target == "/ipp/print" || target == "/ipp/print/" || target == "/";
}

QByteArray textBody(int status)
{
    return QByteArray::number(status) + ' ' + HttpResponse::reasonPhrase(status).toByteArray() + '\n';
}
} // namespace

// The connection is the parent, so the session dies with it and may hold it by reference. No bytes
// are taken until start().
IppSession::IppSession(ClientConnection &connection, IppPrinter &printer, Submit submit, Page page)
    : QObject(&connection),
      m_connection(connection),
      m_printer(&printer),
      m_submit(std::move(submit)),
      m_page(std::move(page)),
      m_client(connection.peerAddress())
{
    connect(&connection, &ClientConnection::inputEnded, this, &IppSession::inputEnded);
}

IppSession::~IppSession()
{
    // Gone with its connection while a document was still coming: the job
    // is aborted, nothing printed. The connection is being destroyed (the
    // session is its child): it is not touched.
    m_connectionGone = true;
    abandonDocument();
}

void IppSession::start()
{
    m_connection.streamTo([this](QByteArrayView bytes) { take(bytes); });
}

void IppSession::take(QByteArrayView bytes)
{
    if (m_phase == Phase::Closing)
        return;
    m_in.append(bytes.data(), bytes.size());
    if (m_phase == Phase::Waiting) {
        // The next request may arrive before this one's answer; it is kept unread up to MaxAhead
        // bytes, and answer() has it processed afterwards.
        if (m_in.size() > MaxAhead)
            httpError(413);
        return;
    }
    process();
}

void IppSession::process()
{
    // One read may carry a head, its body and the next head, so the loop runs on until bytes are
    // short or the phase is Waiting or Closing.
    while (m_phase == Phase::Head || m_phase == Phase::Body) {
        if (m_phase == Phase::Head) {
            if (m_in.isEmpty())
                return;
            const HttpHeadReader::Result read = HttpHeadReader::read(m_in);
            switch (read.status) {
            case HttpHeadReader::Status::NeedMore:
                return;
            case HttpHeadReader::Status::BadRequest:
                httpError(400);
                return;
            case HttpHeadReader::Status::TooLarge:
                // Either the request line or the header fields were too long; the length of the
                // target tells which, 414 for the first and 431 for the second.
                httpError(read.head.target.size() >= HttpHeadReader::MaxTargetLength ? 414 : 431);
                return;
            case HttpHeadReader::Status::VersionNotSupported:
                httpError(505);
                return;
            case HttpHeadReader::Status::Complete:
                // Removed before the request starts, so that m_in begins with the body when
                // takeBody() looks at it.
                m_in.remove(0, read.consumed);
                startRequest(read.head);
                break;
            }
        } else if (!takeBody()) {
            return;
        }
    }
}

void IppSession::startRequest(const HttpRequestHead &head)
{
    // Kept beyond this call: the Host field is needed once the IPP attributes are read, and the
    // minor version when the answer is framed.
    m_head = head;
    m_keepAlive = head.keepAlive();
    if (head.method == "GET") {
        // A GET is answered whatever its target: an icon if the target names one, otherwise the
        // page. The connection closes afterwards, even if the client asked to keep it.
        const QByteArray icon = PrinterIcons::reply(head.target);
        sendAndClose(icon.isEmpty() ? m_page(head.header("Host")) : icon);
        return;
    }
    if (head.method != "POST") {
        httpError(head.method == "HEAD" || head.method == "OPTIONS" || head.method == "PUT"
                          || head.method == "DELETE"
                      ? 405
                      : 501);
        return;
    }
    if (!isPrinterPath(head.target)) {
        httpError(404);
        return;
    }
    // Compared in lower case and as a prefix, so a parameter after the type does not get the
    // request refused.
    if (!head.header("Content-Type").toLower().startsWith("application/ipp")) {
        httpError(415);
        return;
    }
    const HttpBodyFraming framing = HttpBodyFraming::of(head);
    if (framing.kind == HttpBodyFraming::Invalid) {
        httpError(400);
        return;
    }
    m_bodyInflater = BodyInflater::forEncoding(head.header("Content-Encoding"));
    if (!m_bodyInflater) {
        httpError(415);
        return;
    }
    m_chunked = framing.kind == HttpBodyFraming::Chunked;
    m_chunks = m_chunked ? std::make_unique<ChunkedDecoder>() : nullptr;
    // Without a length or chunks the count is 0, and the first takeBody() ends the body at once.
    m_bodyLeft = framing.kind == HttpBodyFraming::Length ? framing.length : 0;
    m_bodyBroken = false;
    m_ippBytes.clear();
    m_ippRead = false;
    m_pending.reset();
    m_request.reset();
    m_jobId = 0;
    dropFeed();
    m_documentInflater.reset();
    // Sent after every check on the head, so a client that waits for it does not upload a body
    // that is refused here.
    if (head.expectsContinue())
        m_connection.write(HttpResponse::continueLine());
    m_phase = Phase::Body;
}

// Takes what of m_in belongs to the body; true once the body has ended.
bool IppSession::takeBody()
{
    if (m_chunked) {
        QByteArray decoded;
        const ChunkedDecoder::Step step = m_chunks->feed(m_in, decoded);
        m_in.remove(0, step.consumed);
        if (!decoded.isEmpty())
            bodyBytes(decoded);
        if (step.state == ChunkedDecoder::State::Malformed) {
            abandonDocument();
            httpError(400);
            return false;
        }
        if (step.state == ChunkedDecoder::State::NeedMore)
            return false;
    } else {
        // Takes no more than the body's share. With 10 bytes left and 25 in m_in, 10 are taken and
        // 15 stay as the start of the next request; with 4 in m_in, 4 are taken and 6 are still
        // awaited.
        const qsizetype n =
            static_cast<qsizetype>(std::min<std::uint64_t>(m_bodyLeft, static_cast<std::uint64_t>(m_in.size())));
        if (n > 0) {
            bodyBytes(QByteArrayView(m_in).first(n));
            m_in.remove(0, n);
            m_bodyLeft -= static_cast<std::uint64_t>(n);
        }
        if (m_bodyLeft > 0)
            return false;
    }
    // bodyBytes() may already have sent an HTTP error and moved to Closing; a second answer must
    // not follow it.
    if (m_phase == Phase::Body)
        bodyEnded();
    // True when bodyEnded() has answered on a kept connection; Waiting and Closing both stop the
    // loop in process().
    return m_phase == Phase::Head;
}

void IppSession::bodyBytes(QByteArrayView bytes)
{
    // After damage the rest of the body is still consumed but ignored, so the framing holds and
    // the error can be answered at its end.
    if (m_bodyBroken || m_phase != Phase::Body)
        return;
    const bool ok = m_bodyInflater->feed(bytes, [this](QByteArrayView piece) {
        if (m_ippRead) {
            documentBytes(piece);
            return;
        }
        // The attributes may be split anywhere between pieces, so they are gathered and read again
        // from their start with each piece.
        m_ippBytes.append(piece.data(), piece.size());
        const IppReader::Result read = IppReader::read(m_ippBytes);
        if (read.status == IppReader::Status::NeedMore)
            return;
        // Set for unreadable attributes too: later pieces then go to documentBytes(), which drops
        // them for want of a feed, and m_pending is answered at the body's end.
        m_ippRead = true;
        if (read.status != IppReader::Status::Complete) {
            m_pending = IppPrinter::statusResponse(IppMessage{}, read.status == IppReader::Status::TooLarge
                                                                    ? IppStatus::RequestEntityTooLarge
                                                                    : IppStatus::BadRequest,
                                                   read.problem);
            m_ippBytes.clear();
            return;
        }
        m_request = read.message;
        // The piece that completes the attributes may also hold the document's start: of 1000
        // bytes with 300 consumed, 700 go on to the feed.
        const QByteArray rest = m_ippBytes.mid(read.consumed);
        m_ippBytes.clear();
        if (!m_printer) {
            httpError(503);
            return;
        }
        IppPrinter::Answer answer =
            m_printer->handle(*m_request, m_client, HttpAuthority::fromHostField(m_head.header("Host")));
        if (!answer.receiveDocument) {
            m_pending = std::move(answer.response);
            return;
        }
        // On to the spooler's line as it comes; its answer comes from the
        // hand-over, once the document has ended.
        m_jobId = answer.jobId;
        m_document = answer.document;
        m_earlyResult.reset();
        m_documentSize = 0;
        const IppAttribute *compression = m_request->find(IppTag::OperationGroup, "compression");
        m_documentInflater = BodyInflater::forEncoding(compression ? compression->first().toString() : QByteArray());
        m_feed = std::make_shared<DocumentFeed>();
        // Called on the line's thread, under the feed's lock; dropFeed()
        // clears it before the session can go.
        m_feed->setOnRoom([this] { QMetaObject::invokeMethod(this, &IppSession::feedHasRoom, Qt::QueuedConnection); });
        // The job's id, the feed and the cleared early result must be in place before this call,
        // because handedOver() relies on them when the outcome comes.
        m_queueId = m_submit(this, m_jobId, m_feed, m_document);
        m_printer->documentComing(m_jobId, m_queueId);
        if (!rest.isEmpty())
            documentBytes(rest);
    });
    if (!ok) {
        m_bodyBroken = true;
        abandonDocument();
    }
}

void IppSession::documentBytes(QByteArrayView bytes)
{
    // No document is awaited, or it was given up; what still comes of the body is discarded.
    if (!m_feed || !m_documentInflater)
        return;
    // Cancelled while it comes: the line gives its job up at once.
    if (m_printer && m_printer->isCancelled(m_jobId)) {
        m_feed->cut();
        return;
    }
    try {
        const bool ok = m_documentInflater->feed(bytes, [this](QByteArrayView piece) {
            m_documentSize += static_cast<std::uint64_t>(piece.size());
            m_feed->append(piece);
        });
        // The line streams it and has enough unread: the client waits.
        if (ok && m_feed && m_feed->backedUp())
            m_connection.pauseStream(true);
        // With the feed dropped, later bytes are ignored and bodyEnded() reports that the document
        // did not arrive whole.
        if (!ok)
            abandonDocument();
    } catch (const std::bad_alloc &) {
        abandonDocument();
    }
}

// A document still coming is given up (the line gives up its job at the
// spooler), and its job aborted; one that ended whole is the line's.
void IppSession::abandonDocument()
{
    // dropFeed() empties m_feed, so a second call finds nothing and the job is aborted once at
    // most.
    if (const std::shared_ptr<DocumentFeed> feed = dropFeed()) {
        feed->cut();
        if (m_jobId && m_printer)
            m_printer->documentCut(m_jobId);
    }
    m_documentInflater.reset();
}

std::shared_ptr<DocumentFeed> IppSession::dropFeed()
{
    std::shared_ptr<DocumentFeed> feed = std::exchange(m_feed, nullptr);
    if (feed) {
        feed->setOnRoom({});
        // Reading may be paused because the feed was backed up. It has to resume here, since
        // feedHasRoom() does nothing once the feed is gone and the client would stay stalled.
        if (!m_connectionGone)
            m_connection.pauseStream(false);
    }
    return feed;
}

void IppSession::feedHasRoom()
{
    // The call was queued and may arrive after the feed was dropped; dropFeed() has then resumed
    // the stream already.
    if (m_feed)
        m_connection.pauseStream(false);
}

void IppSession::bodyEnded()
{
    const auto statusReply = [&](IppStatus status, QByteArrayView message) {
        return IppPrinter::statusResponse(m_request ? *m_request : IppMessage{}, status, message);
    };
    // The order of these checks matters: damage to the body comes first, and a prepared answer
    // must be sent before a missing feed is taken for a lost document, since requests without a
    // document have no feed either.
    if (m_bodyBroken || !m_bodyInflater->finished()) {
        abandonDocument();
        answer(statusReply(IppStatus::CompressionError, "The request's compressed body is damaged."));
        return;
    }
    if (!m_ippRead) {
        answer(statusReply(IppStatus::BadRequest, "The request ended inside its IPP attributes."));
        return;
    }
    if (m_pending) {
        IppMessage reply = std::move(*m_pending);
        m_pending.reset();
        answer(reply);
        return;
    }
    if (!m_feed) {
        // Its job was given up while it came (a damaged document).
        answer(statusReply(IppStatus::DocumentFormatError, "The document did not arrive whole."));
        return;
    }
    if (!m_documentInflater->finished()) {
        abandonDocument();
        answer(statusReply(IppStatus::CompressionError, "The document's compressed data is damaged."));
        return;
    }
    if (m_feed->failed()) {
        // Copied before abandonDocument(), which gives up the session's hold on the feed.
        const QByteArray why = m_feed->failure();
        abandonDocument();
        answer(statusReply(IppStatus::RequestEntityTooLarge, why));
        return;
    }
    // Counts bytes after decompression, so compressed data that yields nothing is also refused as
    // no document.
    if (m_documentSize == 0) {
        abandonDocument();
        answer(statusReply(IppStatus::BadRequest, "The request carries no document."));
        return;
    }
    // The feed is dropped directly and not through abandonDocument(), which would also report the
    // already cancelled job as cut.
    if (m_printer && m_printer->isCancelled(m_jobId)) {
        // Cancelled while it came: it goes nowhere.
        dropFeed()->cut();
        m_documentInflater.reset();
        answer(statusReply(IppStatus::JobCanceled, "The job was cancelled."));
        return;
    }
    // The document is whole: the line finishes it at the spooler, and the
    // client waits for the answer without its idle limit running.
    dropFeed()->finish();
    m_documentInflater.reset();
    FairShare::instance().jobHandedOver(&m_connection);
    if (m_printer)
        m_printer->documentHandedOn(m_jobId, m_documentSize, m_queueId);
    // Must be set before an early result is replayed below, because handedOver() answers in this
    // phase alone.
    m_phase = Phase::Waiting;
    m_connection.holdIdleLimit(true);
    if (const auto early = std::exchange(m_earlyResult, std::nullopt))
        handedOver(m_jobId, early->first, early->second);
}

void IppSession::handedOver(int ippJobId, bool printed, int spoolerJobId)
{
    // An outcome for a job other than the current one is ignored; m_jobId is reset once answered,
    // so a repeated outcome does not produce a second response.
    if (ippJobId != m_jobId || !m_printer)
        return;
    // Still coming: answered once the body has ended.
    if (m_phase == Phase::Body && m_feed) {
        m_earlyResult = std::make_pair(printed, spoolerJobId);
        m_feed->cut();
        return;
    }
    if (m_phase != Phase::Waiting)
        return;
    m_connection.holdIdleLimit(false);
    m_jobId = 0;
    answer(m_printer->handedOver(ippJobId, m_request ? *m_request : IppMessage{}, printed, spoolerJobId));
}

void IppSession::answer(const IppMessage &response)
{
    // The HTTP status is 200 even when the operation failed; the IPP status inside the body
    // carries the failure.
    const QByteArray body = IppWriter::write(response);
    // A client that sent its body in chunks reads them too: it gets its
    // answer the same way.
    if (m_chunked && m_head.minorVersion >= 1)
        m_connection.write(HttpResponse::head(200, "application/ipp", std::nullopt, m_keepAlive)
                           + HttpResponse::chunk(body) + HttpResponse::lastChunk());
    else
        m_connection.write(HttpResponse::head(200, "application/ipp", static_cast<std::uint64_t>(body.size()),
                                              m_keepAlive)
                           + body);
    m_request.reset();
    // A client that has ended its input can send no further request, so the connection closes
    // after this answer even if it was to be kept.
    if (!m_keepAlive || m_inputEnded) {
        m_phase = Phase::Closing;
        m_connection.closeWhenSent();
        return;
    }
    m_phase = Phase::Head;
    // A request that came ahead is taken now, outside the caller's loop.
    if (!m_in.isEmpty())
        QMetaObject::invokeMethod(this, &IppSession::process, Qt::QueuedConnection);
}

void IppSession::httpError(int status)
{
    // For 404 the body is the number, a space, the reason phrase and a line feed.
    const QByteArray body = textBody(status);
    sendAndClose(HttpResponse::head(status, "text/plain", static_cast<std::uint64_t>(body.size()), false) + body);
}

void IppSession::sendAndClose(const QByteArray &bytes)
{
    // An error may strike while a document is coming; its job is aborted before the phase changes.
    // Closing is needed because the rest of the body would otherwise be read as a new request.
    abandonDocument();
    m_phase = Phase::Closing;
    m_in.clear();
    m_connection.write(bytes);
    m_connection.closeWhenSent();
}

void IppSession::inputEnded()
{
    // The client went. A document not yet whole is not printed; one with
    // the spooler goes on, and its answer has no one to go to.
    m_inputEnded = true;
    if (m_phase == Phase::Body)
        abandonDocument();
    // The connection stays open until handedOver() comes; answer() then sees m_inputEnded and
    // closes it.
    if (m_phase == Phase::Waiting)
        return;
    m_phase = Phase::Closing;
    m_connection.closeWhenSent();
}
