// HTTP/1.1 framing on a print server's port: request heads and their limits,
// telling a request from a raw job by its first bytes, where a body ends,
// chunked bodies, compressed bodies, and the bytes of the answers.

#include "http/BodyInflater.h"
#include "http/ChunkedDecoder.h"
#include "http/HttpAuthority.h"
#include "http/HttpBodyFraming.h"
#include "http/HttpHeadReader.h"
#include "http/HttpRequestHead.h"
#include "http/HttpResponse.h"
#include "TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <zlib.h>

#include <algorithm>
#include <optional>

using Status = HttpHeadReader::Status;
using FirstLine = HttpHeadReader::FirstLine;
using Fields = QList<QPair<QByteArray, QByteArray>>;

namespace {
// A literal's bytes, NULs included.
template <std::size_t N>
QByteArray bytes(const char (&literal)[N])
{
    // N counts the terminating NUL the compiler adds, hence N - 1. The length must be given: the
    // constructor without one stops at the first NUL, so "\x00\x01\x02" would come out empty
    // instead of three bytes long.
    return QByteArray(literal, qsizetype(N - 1));
}

// `piece` repeated `times` times, compressed by zlib: windowBits 15 + 16 for
// gzip, 15 for zlib's wrapper, -15 for raw deflate.
QByteArray compressed(QByteArrayView piece, int times, int windowBits)
{
    // Zeroing the struct leaves zalloc, zfree and opaque null, which tells zlib to use its own
    // allocators; deflateInit2 reads them, so they must be set before the call.
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray result;
    char buffer[16384];
    // One round more than `times`: rounds 0 to times - 1 each feed the piece again, and the last
    // gives no input and only asks zlib to finish. With times 1 that is one round of data and one
    // of finishing. Feeding the same piece repeatedly makes a huge stream without ever holding its
    // plain form in memory.
    for (int i = 0; i <= times; ++i) {
        const bool last = i == times;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(last ? nullptr : piece.data()));
        z.avail_in = last ? 0 : uInt(piece.size());
        int status;
        // A full output buffer means zlib may hold more output, so it is called again until it
        // leaves room. The finishing round must go on to Z_STREAM_END instead, since the trailer
        // may still be due. An empty piece leaves room at once and ends after one call.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            // avail_out is what zlib left unused, so the difference is what this call wrote: 16384
            // - 16000 left gives 384 bytes.
            result.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (last ? status != Z_STREAM_END : z.avail_out == 0);
    }
    deflateEnd(&z);
    return result;
}

QByteArray compressed(QByteArrayView plain, int windowBits) { return compressed(plain, 1, windowBits); }

// The 15 is the base-two logarithm of deflate's window, 32 KiB, the largest there is. The 16 and
// the minus sign are zlib's flags for the wrapper and do not change the window.
constexpr int Gzip = 15 + 16;
constexpr int ZlibWrapped = 15;
constexpr int RawDeflate = -15;

// What an inflater made of some bytes fed in pieces of `step`.
struct Inflated
{
    QByteArray out;
    // Goes false at the first refused feed and also when the encoding is unknown, so a test that
    // expects good input needs to check only this.
    bool fedWell = true;
    bool finished = false;
    // The largest view handed to the sink in one call, for comparison with BodyInflater::MaxPiece.
    qsizetype largestPiece = 0;
};

// Runs one inflater over the whole input and gathers what its sink is given. `step` must be
// positive, or the loop would not advance. Empty input leads to no feed at all, so `finished` is
// then the answer of a fresh inflater.
Inflated inflateInPieces(QByteArrayView encoding, QByteArrayView in, qsizetype step)
{
    Inflated result;
    const auto inflater = BodyInflater::forEncoding(encoding);
    // forEncoding gives null for an encoding it does not know. That is reported as a failed feed,
    // so that a mistyped encoding in a row fails its test and does not crash it.
    if (!inflater) {
        result.fedWell = false;
        return result;
    }
    const auto sink = [&](QByteArrayView piece) {
        result.out += piece;
        result.largestPiece = std::max(result.largestPiece, piece.size());
    };
    // Stops at the first refusal, so `out` holds only what came out up to then. The last piece may
    // be shorter: 10 bytes in steps of 4 go in as 4, 4 and 2.
    for (qsizetype at = 0; at < in.size() && result.fedWell; at += step)
        result.fedWell = inflater->feed(in.sliced(at, std::min(step, in.size() - at)), sink);
    // Asked only after the last feed. Running out of input is not an error to feed(), so this is
    // what tells a whole stream from a cut one.
    result.finished = inflater->finished();
    return result;
}

// Feeds a chunked body in pieces of `step`, as its bytes arrive.
struct Dechunked
{
    QByteArray out;
    // Starts as NeedMore, so an empty input, for which the decoder is never called, reports that
    // it waits for more.
    ChunkedDecoder::State state = ChunkedDecoder::State::NeedMore;
    qsizetype consumed = 0;
};

// Advances by `step` whatever the decoder says it consumed, which holds only because a decoder
// that needs more has taken the whole piece. The tests check that through `consumed`.
Dechunked dechunk(QByteArrayView in, qsizetype step)
{
    Dechunked result;
    ChunkedDecoder decoder;
    for (qsizetype at = 0; at < in.size(); at += step) {
        const QByteArrayView piece = in.sliced(at, std::min(step, in.size() - at));
        const ChunkedDecoder::Step s = decoder.feed(piece, result.out);
        // The deciding piece may be used only in part. For "2\r\nab\r\n0\r\n\r\nGET ..." in steps
        // of 7, the first piece counts 7 and the second 5, which gives 12, the place where the
        // next request begins.
        result.consumed += s.consumed;
        result.state = s.state;
        if (s.state != ChunkedDecoder::State::NeedMore) {
            // Nothing more is taken once decided.
            if (at + piece.size() < in.size()) {
                // Kept apart from result.out, so that bytes wrongly decoded after the end are
                // noticed here and do not blur the comparison of the body.
                QByteArray ignored;
                // Offers everything after the deciding piece to the decided decoder. It has to
                // take nothing, put out nothing and repeat its state, whether that is Done or
                // Malformed.
                const ChunkedDecoder::Step after = decoder.feed(in.sliced(at + piece.size()), ignored);
                if (after.consumed != 0 || after.state != s.state || !ignored.isEmpty())
                    result.state = ChunkedDecoder::State::NeedMore; // shows as a mismatch
            }
            break;
        }
    }
    return result;
}

// Builds a head without the reader, so the fields reach the code under test exactly as the row has
// them: no trimming, no checks. That is how values the reader might treat differently can be tried
// on the framing rules alone.
HttpRequestHead headWith(const Fields &fields, int minorVersion = 1)
{
    HttpRequestHead head;
    head.method = "POST";
    head.target = "/ipp/print";
    head.minorVersion = minorVersion;
    head.headers = fields;
    return head;
}

// QByteArray takes the count first and the character second; both convert to each other silently,
// so the swapped order here is easy to get wrong in a direct call.
QByteArray repeated(char c, qsizetype n) { return QByteArray(n, c); }
} // namespace

// Qt Test runs each private slot as a test and pairs it by name with the slot ending in _data,
// which fills a table; the test then runs once per row. The two names must change together, or the
// test runs without rows and its QFETCH fails. Tests share no members, so each row stands alone,
// and all state lives in the local readers and decoders.
class HttpTest : public QObject
{
    Q_OBJECT
private slots:
    void authorities_data();
    void authorities();
    void readsHeads_data();
    void readsHeads();
    void refusesMalformedHeads_data();
    void refusesMalformedHeads();
    void headLimits_data();
    void headLimits();
    void headDecisionHoldsForEveryPrefix_data();
    void headDecisionHoldsForEveryPrefix();
    void fieldsByName();
    void keepAliveAndContinue_data();
    void keepAliveAndContinue();

    void classifiesFirstBytes_data();
    void classifiesFirstBytes();

    void bodyFraming_data();
    void bodyFraming();

    void decodesChunks_data();
    void decodesChunks();
    void refusesMalformedChunks_data();
    void refusesMalformedChunks();
    void chunkLimits_data();
    void chunkLimits();
    void keepAliveRequestsFollowOneAnother();

    void inflates_data();
    void inflates();
    void inflatesGzipProgramOutput();
    void refusesUnknownEncodings_data();
    void refusesUnknownEncodings();
    void cutStreamIsNotFinished_data();
    void cutStreamIsNotFinished();
    void refusesCorruptStreams_data();
    void refusesCorruptStreams();
    void refusesBytesAfterTheEnd_data();
    void refusesBytesAfterTheEnd();
    void largeBodyComesOutInBoundedPieces();

    void responseHeads_data();
    void responseHeads();
    void everyAnsweredStatusHasAPhrase();
    void chunkedAnswerDecodesBack();
};

// --- request heads ------------------------------------------------------------

void HttpTest::readsHeads_data()
{
    // Column names and types must match the QFETCH lines of the test, and each row must give its
    // values in this order. A mismatch shows only at run time.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("minor");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<qsizetype>("consumed");

    // Kept on its own so that the expected `consumed` is its size, while the row appends bytes of
    // a body that the reader must leave alone.
    const QByteArray ipp = "POST /ipp/print HTTP/1.1\r\nHost: printer:631\r\nContent-Type: application/ipp\r\n"
                           "Content-Length: 9\r\n\r\n";
    QTest::newRow("IPP POST, body after the head")
        << ipp + "\x01\x01\x00\x02body" << QByteArray("POST") << QByteArray("/ipp/print") << 1
        << Fields{{"Host", "printer:631"}, {"Content-Type", "application/ipp"}, {"Content-Length", "9"}}
        << ipp.size();
    // Bare LF ends lines as well as CR LF. The count is 15 for the request line, 8 for Host, 12
    // for Accept and 1 for the blank line, 36 in all.
    QTest::newRow("browser GET, LF only") << QByteArray("GET / HTTP/1.1\nHost: a\nAccept: */*\n\n")
                                          << QByteArray("GET") << QByteArray("/") << 1
                                          << Fields{{"Host", "a"}, {"Accept", "*/*"}} << qsizetype(36);
    QTest::newRow("HTTP/1.0 without fields") << QByteArray("GET /x?y=1 HTTP/1.0\r\n\r\n") << QByteArray("GET")
                                             << QByteArray("/x?y=1") << 0 << Fields{} << qsizetype(23);
    QTest::newRow("mixed line ends") << QByteArray("GET / HTTP/1.1\r\nA: 1\nB: 2\r\n\n") << QByteArray("GET")
                                     << QByteArray("/") << 1 << Fields{{"A", "1"}, {"B", "2"}} << qsizetype(28);
    // The reader skips empty lines ahead of a request and counts them as consumed: 3 bytes of line
    // ends, 16 of request line, 2 of blank line make 21. classifyFirstLine differs on purpose of
    // the table below: there a leading line end means not HTTP.
    QTest::newRow("empty lines before the request line")
        << QByteArray("\r\n\nGET / HTTP/1.1\r\n\r\n") << QByteArray("GET") << QByteArray("/") << 1 << Fields{}
        << qsizetype(21);
    // Blanks and tabs at both ends of a value go, those between the words stay, and a value of
    // nothing but blanks becomes empty while its field remains in the list.
    QTest::newRow("values trimmed of blanks, inner ones kept")
        << QByteArray("GET / HTTP/1.1\r\nX-A: \t a \t b\t \r\nX-B:\r\nX-C:   \r\n\r\n") << QByteArray("GET")
        << QByteArray("/") << 1 << Fields{{"X-A", "a \t b"}, {"X-B", ""}, {"X-C", ""}} << qsizetype(49);
    // The list holds the fields as sent. Matching without regard to case and joining of repeats
    // happen later, in header(), as fieldsByName shows.
    QTest::newRow("names keep their spelling, repeats kept in order")
        << QByteArray("GET / HTTP/1.1\r\naccept: a\r\nACCEPT: b\r\n\r\n") << QByteArray("GET") << QByteArray("/")
        << 1 << Fields{{"accept", "a"}, {"ACCEPT", "b"}} << qsizetype(40);
    // Bytes above 0x7f pass unchanged in a value, with no decoding, while control bytes and DEL
    // are refused in the table of malformed heads.
    QTest::newRow("8-bit bytes in a value") << bytes("GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n") << QByteArray("GET")
                                            << QByteArray("/") << 1 << Fields{{"X", bytes("caf\xc3\xa9")}}
                                            << qsizetype(28);
    // The target comes back as sent, with scheme, authority and query still in one string. The
    // method may be any token, not just one from a known list.
    QTest::newRow("absolute target, token method")
        << QByteArray("M-SEARCH http://h:631/ipp/print?a=b HTTP/1.1\r\n\r\n") << QByteArray("M-SEARCH")
        << QByteArray("http://h:631/ipp/print?a=b") << 1 << Fields{} << qsizetype(48);
}

void HttpTest::readsHeads()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, minor);
    // The alias is needed here: a macro splits its arguments at commas outside parentheses, and
    // the full type has one between the angle brackets.
    QFETCH(Fields, fields);
    QFETCH(qsizetype, consumed);

    const HttpHeadReader::Result r = HttpHeadReader::read(input);
    QCOMPARE(r.status, Status::Complete);
    QCOMPARE(r.head.method, method);
    QCOMPARE(r.head.target, target);
    QCOMPARE(r.head.minorVersion, minor);
    QCOMPARE(r.head.headers, fields);
    QCOMPARE(r.consumed, consumed);
    // Nothing after the blank line belongs to the head.
    QCOMPARE(HttpHeadReader::read(input.first(consumed)).consumed, consumed);
}

void HttpTest::refusesMalformedHeads_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Status>("status");

    // A good request line, so that in the rows using it the answer can come only from the field
    // that follows.
    const QByteArray line = "GET / HTTP/1.1\r\n";
    QTest::newRow("space before the method") << QByteArray(" GET / HTTP/1.1\r\n\r\n") << Status::BadRequest;
    QTest::newRow("method not a token") << QByteArray("G(T / HTTP/1.1\r\n\r\n") << Status::BadRequest;
    QTest::newRow("two spaces after the method") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << Status::BadRequest;
    QTest::newRow("space in the target") << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << Status::BadRequest;
    QTest::newRow("control byte in the target") << bytes("GET /a\x01 HTTP/1.1\r\n\r\n") << Status::BadRequest;
    QTest::newRow("DEL in the target") << bytes("GET /a\x7f HTTP/1.1\r\n\r\n") << Status::BadRequest;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << Status::BadRequest;
    QTest::newRow("lower-case version") << QByteArray("GET / http/1.1\r\n\r\n") << Status::BadRequest;
    // An incomplete version is bad syntax and gives BadRequest. VersionNotSupported is kept for a
    // version that is well formed but not 1.0 or 1.1, as in the rows for 2.0, 1.2 and 0.9.
    QTest::newRow("version without minor") << QByteArray("GET / HTTP/1\r\n\r\n") << Status::BadRequest;
    QTest::newRow("two-digit minor") << QByteArray("GET / HTTP/1.10\r\n\r\n") << Status::BadRequest;
    QTest::newRow("blank after the version") << QByteArray("GET / HTTP/1.1 \r\n\r\n") << Status::BadRequest;
    QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\n\r\n") << Status::VersionNotSupported;
    QTest::newRow("HTTP/1.2") << QByteArray("GET / HTTP/1.2\r\n\r\n") << Status::VersionNotSupported;
    QTest::newRow("HTTP/0.9") << QByteArray("GET / HTTP/0.9\r\n\r\n") << Status::VersionNotSupported;
    QTest::newRow("bare CR in the request line") << QByteArray("GET / HTTP/1.1\rX\n\r\n") << Status::BadRequest;
    // The CR looks like the start of the blank line, so the answer hangs on the byte after it: LF
    // would end the head, X makes it malformed.
    QTest::newRow("bare CR before the blank line") << line + "A: 1\r\n\rX" << Status::BadRequest;
    QTest::newRow("bare CR in a value") << line + "A: 1\r2\r\n\r\n" << Status::BadRequest;
    // A line that begins with a blank would continue the value above it in older HTTP. It is
    // refused, not joined, so a field never spans lines.
    QTest::newRow("folded line") << line + "A: 1\r\n  2\r\n\r\n" << Status::BadRequest;
    QTest::newRow("folded with a tab") << line + "A: 1\r\n\t2\r\n\r\n" << Status::BadRequest;
    QTest::newRow("blank before the first field") << line + " A: 1\r\n\r\n" << Status::BadRequest;
    // The blank is not trimmed away to make a "Host" of it. Otherwise two programs on the way
    // could disagree about which fields a request has.
    QTest::newRow("space before the colon") << line + "Host : a\r\n\r\n" << Status::BadRequest;
    QTest::newRow("name not a token") << line + "Ho@st: a\r\n\r\n" << Status::BadRequest;
    QTest::newRow("no colon") << line + "Host a\r\n\r\n" << Status::BadRequest;
    QTest::newRow("empty name") << line + ": a\r\n\r\n" << Status::BadRequest;
    // Built with bytes(), since a plain literal would end at the NUL. The input would then be an
    // unfinished head, for which the answer is NeedMore and not BadRequest.
    QTest::newRow("NUL in a value") << line + bytes("A: x\0y\r\n\r\n") << Status::BadRequest;
    QTest::newRow("control byte in a value") << line + bytes("A: x\x1by\r\n\r\n") << Status::BadRequest;
    QTest::newRow("DEL in a value") << line + bytes("A: x\x7fy\r\n\r\n") << Status::BadRequest;
    // Known before the head's end: no need to wait for more.
    QTest::newRow("fault in an unfinished head") << line + "Bad Name: x" << Status::BadRequest;
    QTest::newRow("fault in an unfinished request line") << QByteArray("GET /a\tb") << Status::BadRequest;
}

// Besides the status, a refused head must report nothing consumed, so a caller that advances by
// `consumed` stays where it was.
void HttpTest::refusesMalformedHeads()
{
    QFETCH(QByteArray, input);
    QFETCH(Status, status);
    const HttpHeadReader::Result r = HttpHeadReader::read(input);
    QCOMPARE(r.status, status);
    QCOMPARE(r.consumed, qsizetype(0));
}

void HttpTest::headLimits_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("targetTooLong");

    // The slash is part of the target, so n - 1 letters follow it and the target is n bytes long.
    const auto withTarget = [](qsizetype n) { return "GET /" + repeated('a', n - 1) + " HTTP/1.1\r\n\r\n"; };
    QTest::newRow("longest target") << withTarget(HttpHeadReader::MaxTargetLength) << Status::Complete << false;
    QTest::newRow("target one byte too long")
        << withTarget(HttpHeadReader::MaxTargetLength + 1) << Status::TooLarge << true;
    // Slash and MaxTargetLength letters are one byte over the limit, with neither a blank nor a
    // line end after them. The reader must answer now, as no further byte can make the target
    // shorter.
    QTest::newRow("too long a target, line unfinished")
        << "GET /" + repeated('a', HttpHeadReader::MaxTargetLength) << Status::TooLarge << true;

    // Short fields with distinct names, X-0, X-1 and so on, so that the number of fields is the
    // limit reached and not the size of the head.
    const auto withFields = [](qsizetype n) {
        QByteArray head = "GET / HTTP/1.1\r\n";
        for (qsizetype i = 0; i < n; ++i)
            head += "X-" + QByteArray::number(i) + ": v\r\n";
        return head + "\r\n";
    };
    QTest::newRow("most fields") << withFields(HttpHeadReader::MaxHeaders) << Status::Complete << false;
    QTest::newRow("one field too many") << withFields(HttpHeadReader::MaxHeaders + 1) << Status::TooLarge << false;

    // A head of exactly n bytes: one field padded to fit.
    const auto ofSize = [](qsizetype n) {
        // 19 bytes before the padding and 4 for the two line ends after it. For n = 100 that
        // leaves 77 bytes of padding: 19 + 77 + 4 = 100. n must be at least 23.
        const QByteArray start = "GET / HTTP/1.1\r\nX: ";
        return start + repeated('v', n - start.size() - 4) + "\r\n\r\n";
    };
    const qsizetype max = HttpHeadReader::MaxHeadSize;
    QTest::newRow("largest head") << ofSize(max) << Status::Complete << false;
    QTest::newRow("head one byte too large") << ofSize(max + 1) << Status::TooLarge << false;
    // Exactly max bytes, ending in the CR of the blank line, still count as NeedMore. The limit is
    // passed only by the next byte.
    QTest::newRow("unfinished head at the limit") << ofSize(max + 1).first(max) << Status::NeedMore << false;
    // Cutting 9 bytes from a head of max + 10 removes both line ends and some padding. So the size
    // alone decides here, in the middle of a field.
    QTest::newRow("unfinished head beyond the limit")
        << ofSize(max + 10).first(max + 1) << Status::TooLarge << false;
    QTest::newRow("LF of the blank line beyond the limit")
        << ofSize(max + 1).first(max) + "\n" << Status::TooLarge << false;
}

void HttpTest::headLimits()
{
    QFETCH(QByteArray, input);
    QFETCH(Status, status);
    QFETCH(bool, targetTooLong);
    // The status is TooLarge both for a target and for a whole head, so the reader leaves the
    // target it found in r.head even when it refuses. Its length is what tells the two cases
    // apart.
    const HttpHeadReader::Result r = HttpHeadReader::read(input);
    QCOMPARE(r.status, status);
    // The caller answers 414 for a long target, 431 for a large head.
    QCOMPARE(r.head.target.size() > HttpHeadReader::MaxTargetLength, targetTooLong);
    // The method must be filled in too, although the request was refused; it stands before the
    // target and is known by then.
    if (targetTooLong)
        QCOMPARE(r.head.method, QByteArray("GET"));
    if (status == Status::Complete)
        QCOMPARE(r.consumed, input.size());
}

void HttpTest::headDecisionHoldsForEveryPrefix_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Status>("status");
    QTest::addColumn<qsizetype>("decidedAt"); // the shortest prefix with the answer

    // 26 bytes of request line, 19 of Content-Length and 2 of blank line make 47. The three bytes
    // of body do not move the point of decision.
    QTest::newRow("complete, body after")
        << QByteArray("POST /ipp/print HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << Status::Complete << qsizetype(47);
    QTest::newRow("LF only") << QByteArray("GET / HTTP/1.0\nA: b\n\n") << Status::Complete << qsizetype(21);
    QTest::newRow("bad at the first byte") << bytes("\x1b%-12345X@PJL\r\n") << Status::BadRequest << qsizetype(1);
    // The request line takes 16 bytes, then "A" and a blank. Byte 18 is that blank, which cannot
    // be part of a name, so the rest of the line need not arrive.
    QTest::newRow("bad in a field name") << QByteArray("GET / HTTP/1.1\r\nA b: c\r\n\r\n") << Status::BadRequest
                                         << qsizetype(18);
    // The digit 3 is already there at byte 12, but the reader answers only once the line is
    // complete at byte 16. classifyFirstLine gives up on such a version at the digit itself.
    QTest::newRow("version decided at the line end") << QByteArray("GET / HTTP/3.0\r\n\r\n")
                                                     << Status::VersionNotSupported << qsizetype(16);
}

void HttpTest::headDecisionHoldsForEveryPrefix()
{
    // The caller reads again with all the bytes so far each time some
    // arrive: an answer, once given, must not change with more bytes.
    QFETCH(QByteArray, input);
    QFETCH(Status, status);
    QFETCH(qsizetype, decidedAt);
    const HttpHeadReader::Result whole = HttpHeadReader::read(input);
    QCOMPARE(whole.status, status);
    // k = 0 is included: no bytes at all must mean NeedMore. Each prefix is read from scratch, as
    // the reader is called without any state from the call before.
    for (qsizetype k = 0; k <= input.size(); ++k) {
        const HttpHeadReader::Result r = HttpHeadReader::read(input.first(k));
        QCOMPARE(r.status, k < decidedAt ? Status::NeedMore : status);
        // 0 before the decision, and the whole head's count from then on. For refused rows that
        // count is 0 too, so the line holds for them as it stands.
        QCOMPARE(r.consumed, whole.consumed * (k < decidedAt ? 0 : 1));
    }
}

void HttpTest::fieldsByName()
{
    const HttpHeadReader::Result r = HttpHeadReader::read(
        "GET / HTTP/1.1\r\nAccept: text/html\r\nX-Empty:\r\naccept: */*\r\nHost: h\r\nACCEPT:  b \r\n\r\n");
    QCOMPARE(r.status, Status::Complete);
    // Repeats are joined in the order sent, with a comma and a blank between them, whatever the
    // spelling of their names. Callers that take lists, as for Connection, thus see one list.
    QCOMPARE(r.head.header("accept"), QByteArray("text/html, */*, b"));
    QCOMPARE(r.head.header("HOST"), QByteArray("h"));
    QVERIFY(r.head.has("x-empty"));
    // An empty field and a missing one both give an empty value here, since QByteArray compares
    // null and empty as equal. Only has() tells them apart.
    QCOMPARE(r.head.header("X-Empty"), QByteArray());
    QVERIFY(!r.head.has("Content-Length"));
    QCOMPARE(r.head.header("Content-Length"), QByteArray());
    // A name is matched whole, not as a prefix.
    QVERIFY(!r.head.has("Accep"));
    QVERIFY(!r.head.has("Accept-Language"));
}

void HttpTest::keepAliveAndContinue_data()
{
    QTest::addColumn<int>("minor");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<bool>("expectsContinue");

    // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 closes unless asked to keep
    // it. In both versions "close" wins when both tokens are there.
    QTest::newRow("1.1 plain") << 1 << Fields{} << true << false;
    QTest::newRow("1.1 close") << 1 << Fields{{"Connection", "close"}} << false << false;
    // The value is a list: each element is taken without its blanks and compared without regard to
    // case, so "TE, Close" closes. The row with "closed" shows that elements are compared whole.
    QTest::newRow("1.1 Close among tokens") << 1 << Fields{{"connection", "TE, Close"}} << false << false;
    QTest::newRow("1.1 close in a repeated field")
        << 1 << Fields{{"Connection", "upgrade"}, {"Connection", "close"}} << false << false;
    QTest::newRow("1.1 a token that only contains close") << 1 << Fields{{"Connection", "closed"}} << true << false;
    QTest::newRow("1.0 plain") << 0 << Fields{} << false << false;
    QTest::newRow("1.0 keep-alive") << 0 << Fields{{"Connection", "Keep-Alive"}} << true << false;
    QTest::newRow("1.0 keep-alive and close") << 0 << Fields{{"Connection", "keep-alive, close"}} << false << false;
    QTest::newRow("expects continue") << 1 << Fields{{"Expect", "100-continue"}} << true << true;
    QTest::newRow("expects continue, any case") << 1 << Fields{{"expect", "100-Continue"}} << true << true;
    // An expectation other than 100-continue is simply not one to continue; it does not affect
    // whether the connection is kept.
    QTest::newRow("expects something else") << 1 << Fields{{"Expect", "200-ok"}} << true << false;
}

void HttpTest::keepAliveAndContinue()
{
    QFETCH(int, minor);
    QFETCH(Fields, fields);
    QFETCH(bool, keepAlive);
    QFETCH(bool, expectsContinue);
    const HttpRequestHead head = headWith(fields, minor);
    QCOMPARE(head.keepAlive(), keepAlive);
    QCOMPARE(head.expectsContinue(), expectsContinue);
}

// --- a connection's first bytes -----------------------------------------------

void HttpTest::classifiesFirstBytes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<FirstLine>("answer");
    QTest::addColumn<qsizetype>("decidedAt"); // the shortest prefix with the answer

    // Larger than any k in the test's loop, so every prefix, the whole input included, is expected
    // to be Undecided.
    const qsizetype undecided = std::numeric_limits<qsizetype>::max();
    // Decided at the LF that ends the request line, byte 26, without waiting for any of the
    // fields.
    QTest::newRow("IPP request line") << QByteArray("POST /ipp/print HTTP/1.1\r\nHost: h\r\n")
                                      << FirstLine::HttpRequest << qsizetype(26);
    QTest::newRow("browser, LF only") << QByteArray("GET / HTTP/1.0\n") << FirstLine::HttpRequest
                                      << qsizetype(15);
    // Wider than the reader, which refuses minor versions above 1. Such a request is still taken
    // for HTTP, so that the reader gets to answer it and it is not taken for a job to print.
    QTest::newRow("any HTTP/1 minor") << QByteArray("GET / HTTP/1.7\r\n") << FirstLine::HttpRequest
                                      << qsizetype(16);
    // Each of the 14 characters before the line end may stand in a token, % and ! included, so the
    // line could still be a long method. Only the LF at byte 15 shows that no target follows.
    QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n%%Title: x\n") << FirstLine::NotHttp
                                << qsizetype(15);
    // The literal is split because a hex escape takes all the hex digits that follow it: "\x1bE"
    // would be one escape, too large for a char. The compiler joins the two parts after reading
    // the escapes.
    QTest::newRow("PCL reset") << bytes("\x1b" "E\x1b&l0O") << FirstLine::NotHttp << qsizetype(1);
    QTest::newRow("PJL") << bytes("\x1b%-12345X@PJL JOB\r\n") << FirstLine::NotHttp << qsizetype(1);
    QTest::newRow("binary") << bytes("\x00\x01\x02") << FirstLine::NotHttp << qsizetype(1);
    // One word without a line end may still grow into a request line. More bytes decide it, or the
    // limit on the line's length; these bytes alone do not.
    QTest::newRow("plain text word") << QByteArray("Hello") << FirstLine::Undecided << undecided;
    // "Hello" passes as a method and "world" as a target, which need not begin with a slash here.
    // The line end without a version settles it at byte 12.
    QTest::newRow("plain text line") << QByteArray("Hello world\n") << FirstLine::NotHttp << qsizetype(12);
    // "Dear" and "Sir" pass as method and target. Byte 10 is the o of "or", where only the H of
    // HTTP/ may stand.
    QTest::newRow("text of three words") << QByteArray("Dear Sir or Madam,\n") << FirstLine::NotHttp
                                         << qsizetype(10);
    QTest::newRow("GET alone") << QByteArray("GET") << FirstLine::Undecided << undecided;
    // The CR, byte 4, is enough: a method must be followed by a blank.
    QTest::newRow("GET and a line end") << QByteArray("GET\r\n") << FirstLine::NotHttp << qsizetype(4);
    QTest::newRow("GET as a word of text") << QByteArray("GETTING STARTED\n") << FirstLine::NotHttp
                                           << qsizetype(16);
    QTest::newRow("GET and two spaces") << QByteArray("GET  /") << FirstLine::NotHttp << qsizetype(5);
    // Byte 12 is the major version. Everything but 1 is not HTTP to the classifier, so a request
    // for version 2.0 on a fresh connection never reaches the reader's VersionNotSupported.
    QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2.0\r\n") << FirstLine::NotHttp << qsizetype(12);
    QTest::newRow("CR not followed by LF") << QByteArray("GET / HTTP/1.1\rX") << FirstLine::NotHttp
                                           << qsizetype(16);
    QTest::newRow("blank after the version") << QByteArray("GET / HTTP/1.1 \r\n") << FirstLine::NotHttp
                                             << qsizetype(15);
    QTest::newRow("leading empty line") << QByteArray("\r\nGET / HTTP/1.1\r\n") << FirstLine::NotHttp
                                        << qsizetype(1);

    // The line, its end included, may take MaxFirstLine bytes.
    const qsizetype max = HttpHeadReader::MaxFirstLine;
    // 5 bytes up to and including the slash, 9 for the blank and the version and 2 for the line
    // end are the 16 taken off, so the line is max bytes long.
    const QByteArray longest = "GET /" + repeated('a', max - 16) + " HTTP/1.1\r\n";
    QTest::newRow("longest line") << longest << FirstLine::HttpRequest << max;
    const QByteArray tooLong = "GET /" + repeated('a', max - 15) + " HTTP/1.1\r\n";
    // The line has max + 1 bytes, so byte max is its CR and the line has not ended by then. The
    // answer falls there, one byte before the LF that would have made it a request.
    QTest::newRow("line one byte too long") << tooLong << FirstLine::NotHttp << max;
    QTest::newRow("endless token") << repeated('A', max + 5) << FirstLine::NotHttp << max;
}

// Calls the classifier on every prefix, which checks at once that it does not answer too early,
// does not answer late, and does not change its mind. Each call starts from scratch.
void HttpTest::classifiesFirstBytes()
{
    QFETCH(QByteArray, input);
    QFETCH(FirstLine, answer);
    QFETCH(qsizetype, decidedAt);
    QCOMPARE(HttpHeadReader::classifyFirstLine(input), answer);
    // However the bytes arrive, the first answer given is the one above, at
    // the first byte that decides it, and it stays.
    for (qsizetype k = 0; k <= input.size(); ++k)
        QCOMPARE(HttpHeadReader::classifyFirstLine(input.first(k)), k < decidedAt ? FirstLine::Undecided : answer);
}

// --- where a body ends --------------------------------------------------------

void HttpTest::bodyFraming_data()
{
    QTest::addColumn<int>("minor");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint64>("length");

    const int none = HttpBodyFraming::None, length = HttpBodyFraming::Length, chunked = HttpBodyFraming::Chunked,
              invalid = HttpBodyFraming::Invalid;
    QTest::newRow("neither") << 1 << Fields{{"Host", "h"}} << none << quint64(0);
    QTest::newRow("length") << 1 << Fields{{"Content-Length", "42"}} << length << quint64(42);
    // A length of 0 is Length, not None: the field was there. The row also covers HTTP/1.0 and a
    // name in lower case.
    QTest::newRow("length 0") << 0 << Fields{{"content-length", "0"}} << length << quint64(0);
    QTest::newRow("leading zeros") << 1 << Fields{{"Content-Length", "007"}} << length << quint64(7);
    // 2^64 - 1, the largest value the length can hold. The next row is one more, which would wrap
    // round to 0 and make a huge body look empty, so it must be refused.
    QTest::newRow("largest length") << 1 << Fields{{"Content-Length", "18446744073709551615"}} << length
                                    << quint64(18446744073709551615ULL);
    QTest::newRow("length beyond 64 bits") << 1 << Fields{{"Content-Length", "18446744073709551616"}} << invalid
                                           << quint64(0);
    QTest::newRow("repeated, agreeing") << 1 << Fields{{"Content-Length", "5"}, {"Content-Length", "5"}}
                                        << length << quint64(5);
    // Agreeing values are accepted in one field as well as in repeated ones, with blanks around
    // the comma dropped. Any difference between them makes the framing invalid.
    QTest::newRow("list, agreeing") << 1 << Fields{{"Content-Length", "5 ,5"}} << length << quint64(5);
    QTest::newRow("repeated, disagreeing") << 1 << Fields{{"Content-Length", "5"}, {"Content-Length", "6"}}
                                           << invalid << quint64(0);
    // header() returns the same empty value for an empty field as for none. The framing has to
    // tell them apart, as the first is invalid and the second may mean that there is no body.
    QTest::newRow("empty") << 1 << Fields{{"Content-Length", ""}} << invalid << quint64(0);
    QTest::newRow("empty element") << 1 << Fields{{"Content-Length", "5,"}} << invalid << quint64(0);
    QTest::newRow("sign") << 1 << Fields{{"Content-Length", "+5"}} << invalid << quint64(0);
    QTest::newRow("negative") << 1 << Fields{{"Content-Length", "-1"}} << invalid << quint64(0);
    QTest::newRow("hex") << 1 << Fields{{"Content-Length", "0x10"}} << invalid << quint64(0);
    QTest::newRow("inner blank") << 1 << Fields{{"Content-Length", "1 0"}} << invalid << quint64(0);
    QTest::newRow("chunked") << 1 << Fields{{"Transfer-Encoding", "chunked"}} << chunked << quint64(0);
    QTest::newRow("chunked, any case") << 1 << Fields{{"transfer-encoding", "Chunked"}} << chunked << quint64(0);
    // Only "chunked" on its own is taken. A compressed body is announced in Content-Encoding
    // instead, as in keepAliveRequestsFollowOneAnother, where framing and compression are undone
    // by separate classes.
    QTest::newRow("another coding before chunked") << 1 << Fields{{"Transfer-Encoding", "gzip, chunked"}}
                                                   << invalid << quint64(0);
    QTest::newRow("chunked not last") << 1 << Fields{{"Transfer-Encoding", "chunked, gzip"}} << invalid
                                      << quint64(0);
    QTest::newRow("chunked twice") << 1 << Fields{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}
                                   << invalid << quint64(0);
    QTest::newRow("identity coding") << 1 << Fields{{"Transfer-Encoding", "identity"}} << invalid << quint64(0);
    QTest::newRow("chunked with a parameter") << 1 << Fields{{"Transfer-Encoding", "chunked;q=1"}} << invalid
                                              << quint64(0);
    QTest::newRow("empty coding") << 1 << Fields{{"Transfer-Encoding", ""}} << invalid << quint64(0);
    // With both fields there would be two answers to where the body ends. On a connection that is
    // kept, a wrong choice would read the rest of one request as the start of the next.
    QTest::newRow("both fields") << 1 << Fields{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}
                                 << invalid << quint64(0);
    QTest::newRow("coding in HTTP/1.0") << 0 << Fields{{"Transfer-Encoding", "chunked"}} << invalid << quint64(0);
}

void HttpTest::bodyFraming()
{
    QFETCH(int, minor);
    QFETCH(Fields, fields);
    QFETCH(int, kind);
    QFETCH(quint64, length);
    // The head is made by headWith, so the outcome depends on the fields and the version alone.
    const HttpBodyFraming framing = HttpBodyFraming::of(headWith(fields, minor));
    QCOMPARE(int(framing.kind), kind);
    QCOMPARE(quint64(framing.length), length);
}

// --- chunked bodies -----------------------------------------------------------

void HttpTest::decodesChunks_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qsizetype>("consumed");

    // 3 bytes of size line, 5 of data, 2 of line end, then 5 for the last chunk and the blank
    // line: 15.
    QTest::newRow("one chunk") << QByteArray("5\r\nhello\r\n0\r\n\r\n") << QByteArray("hello") << qsizetype(15);
    QTest::newRow("empty body") << QByteArray("0\r\n\r\n") << QByteArray() << qsizetype(5);
    // Sizes are hexadecimal in either case: a is 10 and B is 11. The chunks take 8, 15 and 16
    // bytes, and with the closing 5 that makes 44.
    QTest::newRow("several, hex in both cases")
        << QByteArray("3\r\nabc\r\na\r\n0123456789\r\nB\r\nABCDEFGHIJK\r\n0\r\n\r\n")
        << QByteArray("abc0123456789ABCDEFGHIJK") << qsizetype(44);
    // Any number of zeros is the last chunk: "000" has the value 0. Leading zeros are limited only
    // by the length of the size line.
    QTest::newRow("leading zeros") << QByteArray("0003\r\nabc\r\n000\r\n\r\n") << QByteArray("abc")
                                   << qsizetype(18);
    // A blank between size and semicolon is accepted, although the same blank with no extension
    // after it is refused in the malformed table. The extensions are read over and leave no trace
    // in the body.
    QTest::newRow("extensions") << QByteArray("3;name=value\r\nabc\r\n3 ; a=\"q;\" \r\ndef\r\n0;last\r\n\r\n")
                                << QByteArray("abcdef") << qsizetype(47);
    // Size lines and trailer lines may end in LF alone, but the line end after the data may not:
    // "hello\n" is refused below.
    QTest::newRow("size and trailer lines ending in LF")
        << QByteArray("3\nabc\r\n0\nX: 1\n\n") << QByteArray("abc") << qsizetype(15);
    // The data are four bytes of line ends. The decoder must count them by the size and not look
    // for a line end.
    QTest::newRow("line ends in the data") << QByteArray("4\r\n\r\n\r\n\r\n0\r\n\r\n") << QByteArray("\r\n\r\n")
                                           << qsizetype(14);
    QTest::newRow("trailer fields skipped")
        << QByteArray("3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: 2\n\r\n") << QByteArray("abc") << qsizetype(34);
    // The decoder stops right after the blank line, at 12, and leaves the next request to the
    // caller.
    QTest::newRow("next request follows")
        << QByteArray("2\r\nab\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n") << QByteArray("ab") << qsizetype(12);
    QTest::newRow("binary data") << bytes("4\r\n\x00\xff\r\x0a\r\n0\r\n\r\n") << bytes("\x00\xff\r\x0a")
                                 << qsizetype(14);
}

void HttpTest::decodesChunks()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, body);
    QFETCH(qsizetype, consumed);
    // Whole, then in steps of 1, 2 and 7. Steps of 1 put a break between every two bytes, so the
    // decoder must carry its place across calls in the middle of a size, a line end and the data.
    for (const qsizetype step : {input.size(), qsizetype(1), qsizetype(2), qsizetype(7)}) {
        const Dechunked d = dechunk(input, step);
        QCOMPARE(d.state, ChunkedDecoder::State::Done);
        QCOMPARE(d.out, body);
        QCOMPARE(d.consumed, consumed);
    }
    // Cut anywhere before its end, it waits for more.
    for (qsizetype k = 0; k < consumed; ++k) {
        // qMax keeps the step positive for the empty prefix, as dechunk needs.
        const Dechunked d = dechunk(input.first(k), qMax(k, qsizetype(1)));
        QCOMPARE(d.state, ChunkedDecoder::State::NeedMore);
        // Data are passed on as they arrive, before their chunk is complete, so a cut body has
        // given some beginning of the whole, possibly nothing.
        QVERIFY(body.startsWith(d.out));
    }
}

void HttpTest::refusesMalformedChunks_data()
{
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("no size") << QByteArray("\r\nabc\r\n0\r\n\r\n");
    QTest::newRow("not hex") << QByteArray("x\r\n");
    QTest::newRow("0x prefix") << QByteArray("0x5\r\nhello\r\n0\r\n\r\n");
    QTest::newRow("sign") << QByteArray("-5\r\nhello\r\n0\r\n\r\n");
    QTest::newRow("blank without extension") << QByteArray("5 \r\nhello\r\n0\r\n\r\n");
    QTest::newRow("blank before the size") << QByteArray(" 5\r\nhello\r\n0\r\n\r\n");
    QTest::newRow("bare CR after the size") << QByteArray("5\rhello\r\n0\r\n\r\n");
    QTest::newRow("control byte in an extension") << bytes("5;a\x01\r\nhello\r\n0\r\n\r\n");
    QTest::newRow("data longer than its size") << QByteArray("5\r\nhello!\r\n0\r\n\r\n");
    // The size takes "hell" and the CR as the five bytes of data. The LF then stands where a CR
    // must be, and that is what is refused.
    QTest::newRow("data shorter than its size") << QByteArray("5\r\nhell\r\n0\r\n\r\n");
    QTest::newRow("bare LF after the data") << QByteArray("5\r\nhello\n0\r\n\r\n");
    QTest::newRow("bare CR after the data") << QByteArray("5\r\nhello\rX0\r\n\r\n");
    QTest::newRow("bare CR in a trailer line") << QByteArray("0\r\nX: 1\rY\r\n\r\n");
    QTest::newRow("bare CR ending the trailer") << QByteArray("0\r\n\rX");
    // One more than 4000000000000000, which is 4 * 16^15 = 2^62 and is still accepted in
    // chunkLimits.
    QTest::newRow("size beyond 2^62") << QByteArray("4000000000000001\r\n");
    // 17 digits, the value 2^64. In 64 bits it would wrap to 0 and pass for the last chunk, ending
    // the body early.
    QTest::newRow("size beyond 64 bits") << QByteArray("10000000000000000\r\n");
    // "1;" makes the line two bytes longer than MaxSizeLine. The limit is on the line without its
    // line end, as the row for the longest line shows.
    QTest::newRow("size line too long") << "1;" + repeated('x', ChunkedDecoder::MaxSizeLine) + "\r\na\r\n0\r\n\r\n";
    // The value is just 1, but the line has MaxSizeLine + 1 digits. The length is limited whatever
    // the digits are worth, or a sender could go on with zeros for ever.
    QTest::newRow("size of leading zeros too long")
        << repeated('0', ChunkedDecoder::MaxSizeLine) + "1\r\na\r\n0\r\n\r\n";
    QTest::newRow("trailer too long")
        << "0\r\nX: " + repeated('t', ChunkedDecoder::MaxTrailer) + "\r\n\r\n";
}

void HttpTest::refusesMalformedChunks()
{
    QFETCH(QByteArray, input);
    for (const qsizetype step : {input.size(), qsizetype(1), qsizetype(3)}) {
        const Dechunked d = dechunk(input, step);
        QCOMPARE(d.state, ChunkedDecoder::State::Malformed);
        // Some input must be left over when the body is refused. In "0\r\n\rX" the offending byte
        // is the last one, so it must not be counted as consumed.
        QVERIFY(d.consumed < input.size());
    }
}

void HttpTest::chunkLimits_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<ChunkedDecoder::State>("state");
    QTest::addColumn<QByteArray>("body");

    // The largest size allowed. Its nine bytes of data come out at once, so the decoder does not
    // wait for the chunk to fill before it passes data on.
    QTest::newRow("size 2^62, data still to come")
        << QByteArray("4000000000000000\r\nsome data") << ChunkedDecoder::State::NeedMore << QByteArray("some data");
    // "1;" and MaxSizeLine - 2 characters fill the line exactly to its limit.
    QTest::newRow("longest size line")
        << "1;" + repeated('x', ChunkedDecoder::MaxSizeLine - 2) + "\r\na\r\n0\r\n\r\n" << ChunkedDecoder::State::Done
        << QByteArray("a");
    // Trailer bytes: "X: ", the padding and CR LF, then the blank line.
    QTest::newRow("longest trailer")
        << "0\r\nX: " + repeated('t', ChunkedDecoder::MaxTrailer - 7) + "\r\n\r\n" << ChunkedDecoder::State::Done
        << QByteArray();
}

void HttpTest::chunkLimits()
{
    QFETCH(QByteArray, input);
    QFETCH(ChunkedDecoder::State, state);
    QFETCH(QByteArray, body);
    // Limits must fall at the same byte whether the line comes whole or byte by byte. Here the
    // decoder also has to have used every byte of the input.
    for (const qsizetype step : {input.size(), qsizetype(1)}) {
        const Dechunked d = dechunk(input, step);
        QCOMPARE(d.state, state);
        QCOMPARE(d.out, body);
        QCOMPARE(d.consumed, input.size());
    }
}

void HttpTest::keepAliveRequestsFollowOneAnother()
{
    // Two requests on one connection, as an IPP client sends them: a chunked
    // POST whose body is compressed, then a plain GET.
    const QByteArray document = randomBytes(100000, 5);
    const QByteArray gz = compressed(document, Gzip);
    QByteArray body;
    // Chunks of 3000 bytes, bb8 in their size lines. The reading below goes by 1000 bytes and
    // ignores the size lines, so pieces and chunks do not line up and size lines get cut.
    for (qsizetype at = 0; at < gz.size(); at += 3000)
        body += HttpResponse::chunk(gz.sliced(at, std::min(qsizetype(3000), gz.size() - at)));
    body += HttpResponse::lastChunk();
    const QByteArray stream = "POST /ipp/print HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                              "Content-Encoding: gzip\r\nExpect: 100-continue\r\n\r\n"
        + body + "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";

    // The reader is given the whole stream, the body and the second request included, and must
    // stop at the first blank line.
    const HttpHeadReader::Result first = HttpHeadReader::read(stream);
    QCOMPARE(first.status, Status::Complete);
    QVERIFY(first.head.keepAlive());
    QVERIFY(first.head.expectsContinue());
    QCOMPARE(HttpBodyFraming::of(first.head).kind, HttpBodyFraming::Chunked);

    ChunkedDecoder decoder;
    // The encoding is passed on from the head as header() gives it. The inflater sees only what
    // the chunk decoder puts out, never the size lines.
    const auto inflater = BodyInflater::forEncoding(first.head.header("Content-Encoding"));
    QVERIFY(inflater);
    QByteArray printed;
    qsizetype at = first.consumed;
    ChunkedDecoder::State state = ChunkedDecoder::State::NeedMore;
    // Ends when the body is done or refused, or when the stream runs out, so a decoder that never
    // finishes fails the check below instead of looping.
    while (state == ChunkedDecoder::State::NeedMore && at < stream.size()) {
        // 1000 bytes at a time, as a socket might give them.
        QByteArray decoded;
        const auto step = decoder.feed(stream.sliced(at, std::min(qsizetype(1000), stream.size() - at)), decoded);
        // Moves by what was consumed, not by what was offered. In the last piece the decoder stops
        // at the body's end, and `at` is then on the first byte of the second request.
        at += step.consumed;
        state = step.state;
        // `decoded` is new for each piece, so nothing is fed twice. It is empty when a piece held
        // only framing, which the inflater must accept.
        QVERIFY(inflater->feed(decoded, [&](QByteArrayView piece) { printed += piece; }));
    }
    // Two separate ends must both be reached: that of the chunks and that of the gzip stream
    // inside them. Either could be missing while the other is there.
    QCOMPARE(state, ChunkedDecoder::State::Done);
    QVERIFY(inflater->finished());
    QVERIFY(printed == document);

    const HttpHeadReader::Result second = HttpHeadReader::read(QByteArrayView(stream).sliced(at));
    QCOMPARE(second.status, Status::Complete);
    QCOMPARE(second.head.method, QByteArray("GET"));
    QVERIFY(!second.head.keepAlive());
    // The two heads and the body between them account for every byte of the stream.
    QCOMPARE(at + second.consumed, stream.size());
}

// --- compressed bodies --------------------------------------------------------

void HttpTest::inflates_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("plain");

    // Text that compresses well, then noise that does not: several pieces
    // of output, and input that ends in the middle of blocks.
    const QByteArray plain = QByteArray("%!PS-Adobe-3.0\n").repeated(20000) + randomBytes(150000, 3);
    QTest::newRow("gzip") << QByteArray("gzip") << compressed(plain, Gzip) << plain;
    QTest::newRow("x-gzip, any case") << QByteArray("X-GZip") << compressed(plain, Gzip) << plain;
    // Clients send "deflate" both with zlib's wrapper and without, so this row and the next use
    // one name for two formats. The inflater has to tell them apart from the first bytes.
    QTest::newRow("deflate, zlib's wrapper") << QByteArray("deflate") << compressed(plain, ZlibWrapped) << plain;
    QTest::newRow("deflate, raw") << QByteArray("deflate") << compressed(plain, RawDeflate) << plain;
    QTest::newRow("deflate with blanks") << QByteArray(" Deflate\t") << compressed(plain, RawDeflate) << plain;
    // Nothing compressed is still a stream, with a header, an empty block and a trailer, so it can
    // be finished while giving no output.
    QTest::newRow("gzip of nothing") << QByteArray("gzip") << compressed("", Gzip) << QByteArray();
    QTest::newRow("zlib of nothing") << QByteArray("deflate") << compressed("", ZlibWrapped) << QByteArray();
    QTest::newRow("raw deflate of nothing") << QByteArray("deflate") << compressed("", RawDeflate) << QByteArray();
    // Plain bytes pass through unchanged and count as finished, as there is no end mark to wait
    // for. "none" and an empty encoding mean the same.
    QTest::newRow("identity") << QByteArray("identity") << plain << plain;
    QTest::newRow("IPP none") << QByteArray("none") << plain << plain;
    QTest::newRow("no encoding") << QByteArray() << plain << plain;
}

void HttpTest::inflates()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, plain);
    // The first step takes everything in one feed, and even then no piece may exceed MaxPiece,
    // plain bodies included. With steps of 1 the choice between wrapped and raw deflate must wait,
    // since zlib's header is two bytes long.
    for (const qsizetype step : {input.size() + 1, qsizetype(1), qsizetype(7), qsizetype(4096)}) {
        const Inflated r = inflateInPieces(encoding, input, step);
        QVERIFY(r.fedWell);
        QVERIFY(r.finished);
        QVERIFY(r.out == plain);
        QVERIFY(r.largestPiece <= BodyInflater::MaxPiece);
    }
}

void HttpTest::inflatesGzipProgramOutput()
{
    // gzip's own header (name, time, flags) rather than zlib's.
    if (QStandardPaths::findExecutable(QStringLiteral("gzip")).isEmpty())
        QSKIP("no gzip program");
    // A part from randomBytes and a long run of one letter, so that gzip has both poor and very
    // good material to code.
    const QByteArray plain = randomBytes(70000, 11) + QByteArray(200000, 'x');
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-9")});
    QVERIFY(gzip.waitForStarted());
    gzip.write(plain);
    // gzip reads until its input ends. Without closing the channel it would wait for more and
    // waitForFinished would run into its time limit.
    gzip.closeWriteChannel();
    // Also moves the data: in this test no event loop runs, so it is this call that writes the
    // input out and gathers the output.
    QVERIFY(gzip.waitForFinished(30000));
    QCOMPARE(gzip.exitCode(), 0);
    const QByteArray gz = gzip.readAllStandardOutput();
    // Steps of 5 cut the header, which the program writes itself, as well as the data and the
    // trailer.
    for (const qsizetype step : {gz.size(), qsizetype(5)}) {
        const Inflated r = inflateInPieces("gzip", gz, step);
        QVERIFY(r.fedWell);
        QVERIFY(r.finished);
        QVERIFY(r.out == plain);
    }
}

void HttpTest::refusesUnknownEncodings_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::newRow("compress") << QByteArray("compress");
    QTest::newRow("brotli") << QByteArray("br");
    QTest::newRow("zstd") << QByteArray("zstd");
    // One coding per body: a list is refused even when each of its elements is known alone.
    QTest::newRow("a list") << QByteArray("gzip, deflate");
    QTest::newRow("gzip with a suffix") << QByteArray("gzipx");
}

void HttpTest::refusesUnknownEncodings()
{
    QFETCH(QByteArray, encoding);
    // Null is the only sign of an unknown encoding, so callers must test the result before they
    // feed it.
    QVERIFY(!BodyInflater::forEncoding(encoding));
}

void HttpTest::cutStreamIsNotFinished_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("input");

    const QByteArray plain = randomBytes(20000, 4) + QByteArray(30000, 'z');
    const QByteArray gz = compressed(plain, Gzip);
    const QByteArray zl = compressed(plain, ZlibWrapped);
    const QByteArray raw = compressed(plain, RawDeflate);
    // A gzip stream ends with 8 bytes, a CRC and a length of 4 each. Without the last one, all
    // data are out, yet the stream must not pass as finished.
    QTest::newRow("gzip without its last byte") << QByteArray("gzip") << gz.chopped(1);
    QTest::newRow("gzip without its trailer") << QByteArray("gzip") << gz.chopped(8);
    QTest::newRow("gzip cut in the middle") << QByteArray("gzip") << gz.first(gz.size() / 2);
    QTest::newRow("gzip header only") << QByteArray("gzip") << gz.first(10);
    QTest::newRow("zlib without its checksum") << QByteArray("deflate") << zl.chopped(4);
    // Raw deflate has no checksum. Its end is known only from the end of the block marked as last,
    // which lies in the byte cut off here.
    QTest::newRow("raw deflate without its last byte") << QByteArray("deflate") << raw.chopped(1);
    // A single byte does not yet tell a wrapped stream from a raw one. The inflater must hold on
    // to it without refusing.
    QTest::newRow("deflate's first byte") << QByteArray("deflate") << raw.first(1);
    // No bytes at all are not the same as gzip of nothing, which is a complete stream.
    QTest::newRow("nothing") << QByteArray("gzip") << QByteArray();
}

void HttpTest::cutStreamIsNotFinished()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, input);
    // The + 1 keeps the step positive for the empty input, and for the others it still means one
    // feed of everything.
    for (const qsizetype step : {input.size() + 1, qsizetype(1)}) {
        const Inflated r = inflateInPieces(encoding, input, step);
        // Missing bytes are no error to feed(), as more might come. Whoever knows that the body
        // has ended must ask finished() to notice the cut.
        QVERIFY(r.fedWell);
        QVERIFY(!r.finished);
    }
}

void HttpTest::refusesCorruptStreams_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("input");

    const QByteArray plain = QByteArray("line of text\n").repeated(3000);
    const QByteArray gz = compressed(plain, Gzip);
    const QByteArray zl = compressed(plain, ZlibWrapped);
    // Takes the array by value, so the original stays whole for the next row. The XOR with a
    // nonzero value changes the byte whatever it was.
    const auto flipped = [](QByteArray b, qsizetype at) {
        b[at] = char(b[at] ^ 0x55);
        return b;
    };
    QTest::newRow("gzip magic") << QByteArray("gzip") << flipped(gz, 0);
    QTest::newRow("gzip data") << QByteArray("gzip") << flipped(gz, gz.size() / 2);
    // The trailer's CRC lies at size - 8 to size - 5 and the length at size - 4 to size - 1. So
    // size - 6 hits the CRC, and size - 2 in the next row hits the length.
    QTest::newRow("gzip CRC") << QByteArray("gzip") << flipped(gz, gz.size() - 6);
    QTest::newRow("gzip length") << QByteArray("gzip") << flipped(gz, gz.size() - 2);
    QTest::newRow("zlib checksum") << QByteArray("deflate") << flipped(zl, zl.size() - 1);
    // The formats are not guessed across names: "gzip" must refuse a stream that "deflate" would
    // take.
    QTest::newRow("zlib data given as gzip") << QByteArray("gzip") << zl;
    QTest::newRow("reserved block type") << QByteArray("deflate") << bytes("\xff\xff\xff\xff");
    // zlib reports this with a code of its own, Z_NEED_DICT, and not as an error in the data. It
    // has to be refused all the same, since a request has no way to supply a dictionary.
    QTest::newRow("zlib asking for a dictionary") << QByteArray("deflate") << bytes("\x78\xbb\x00\x00\x00\x01");
    QTest::newRow("plain text as gzip") << QByteArray("gzip") << QByteArray("%!PS-Adobe-3.0\n");
}

void HttpTest::refusesCorruptStreams()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, input);
    for (const qsizetype step : {input.size(), qsizetype(1)}) {
        const auto inflater = BodyInflater::forEncoding(encoding);
        QVERIFY(inflater);
        // Which feed refuses depends on the row: a bad header at the start, a wrong checksum only
        // at the very end, after the data have gone to the sink.
        bool refused = false;
        for (qsizetype at = 0; at < input.size() && !refused; at += step)
            refused = !inflater->feed(input.sliced(at, std::min(step, input.size() - at)), [](QByteArrayView) {});
        QVERIFY(refused);
        QVERIFY(!inflater->finished());
        // Once refused, always refused.
        QVERIFY(!inflater->feed("x", [](QByteArrayView) {}));
        // Even an empty piece is refused after a refusal, although empty pieces are harmless to a
        // healthy stream. A caller that missed the first answer thus gets it again.
        QVERIFY(!inflater->feed({}, [](QByteArrayView) {}));
    }
}

void HttpTest::refusesBytesAfterTheEnd_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("after");

    const QByteArray plain = "%!PS\nshowpage\n";
    QTest::newRow("gzip, a byte") << QByteArray("gzip") << compressed(plain, Gzip) << QByteArray("X");
    // The gzip format allows several members in a row, but here a body is one member, and the
    // second counts as bytes after the end.
    QTest::newRow("gzip, a second member") << QByteArray("gzip") << compressed(plain, Gzip)
                                           << compressed(plain, Gzip);
    QTest::newRow("zlib, a line end") << QByteArray("deflate") << compressed(plain, ZlibWrapped)
                                      << QByteArray("\r\n");
    // bytes("\0") is one NUL: the literal has two bytes and the last is dropped.
    QTest::newRow("raw deflate, a NUL") << QByteArray("deflate") << compressed(plain, RawDeflate) << bytes("\0");
}

void HttpTest::refusesBytesAfterTheEnd()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, after);
    QByteArray out;
    const auto sink = [&](QByteArrayView piece) { out += piece; };

    // In the same piece as the stream's end.
    auto together = BodyInflater::forEncoding(encoding);
    QVERIFY(!together->feed(stream + after, sink));
    // The stream itself was whole, but the bytes behind it undo that: finished() must not report
    // success for a piece that was refused.
    QVERIFY(!together->finished());

    // In a piece of their own, after the stream ended well.
    auto apart = BodyInflater::forEncoding(encoding);
    QVERIFY(apart->feed(stream, sink));
    QVERIFY(apart->finished());
    QVERIFY(!apart->feed(after, sink));
    // finished() goes back from true to false, so its answer counts only after the last byte of
    // the body has been fed.
    QVERIFY(!apart->finished());
}

void HttpTest::largeBodyComesOutInBoundedPieces()
{
    // 50 MiB of zeros are some 50 KiB compressed; fed at once, the output
    // still comes in pieces no larger than MaxPiece.
    const qsizetype zeros = 50 * 1024 * 1024;
    const QByteArray MiB(1024 * 1024, '\0');
    for (const int windowBits : {Gzip, RawDeflate}) {
        // The same 1 MiB goes into the compressor 50 times, so the 50 MiB never exist in memory at
        // once.
        const QByteArray gz = compressed(MiB, int(zeros / MiB.size()), windowBits);
        QVERIFY(gz.size() < 1024 * 1024);
        const auto inflater = BodyInflater::forEncoding(windowBits == Gzip ? "gzip" : "deflate");
        // The sink counts and checks, and does not collect, so the test itself keeps no more than
        // a piece at a time.
        qsizetype total = 0;
        qsizetype largest = 0;
        qsizetype pieces = 0;
        bool allZero = true;
        const bool fed = inflater->feed(gz, [&](QByteArrayView piece) {
            total += piece.size();
            largest = std::max(largest, piece.size());
            ++pieces;
            allZero = allZero && piece.count('\0') == piece.size();
        });
        QVERIFY(fed);
        QVERIFY(inflater->finished());
        QCOMPARE(total, zeros);
        QVERIFY(allZero);
        QVERIFY2(largest <= BodyInflater::MaxPiece, QByteArray::number(largest).constData());
        // Follows from the total and the largest piece: no fewer pieces could carry it. It guards
        // against a sink that is called once with everything.
        QVERIFY(pieces >= zeros / BodyInflater::MaxPiece);
    }
}

// --- answers ------------------------------------------------------------------

void HttpTest::responseHeads_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    // No value stands for a length not known in advance and gives Transfer-Encoding: chunked. A
    // value of 0 is different and gives Content-Length: 0.
    QTest::addColumn<std::optional<std::uint64_t>>("length");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<Fields>("extra");
    QTest::addColumn<QByteArray>("expected");

    // Heads are compared byte for byte, so the order is part of the test: Server, Content-Type,
    // the framing field, Connection, then the extra fields in the order given.
    QTest::newRow("IPP answer") << 200 << QByteArray("application/ipp") << std::optional<std::uint64_t>(123) << true
                                << Fields{}
                                << QByteArray("HTTP/1.1 200 OK\r\nServer: Vellomar\r\nContent-Type: application/ipp\r\n"
                                              "Content-Length: 123\r\nConnection: keep-alive\r\n\r\n");
    QTest::newRow("chunked page, extra fields")
        << 405 << QByteArray("text/html; charset=utf-8") << std::optional<std::uint64_t>() << false
        << Fields{{"Allow", "GET, POST"}, {"Cache-Control", "no-store"}}
        << QByteArray("HTTP/1.1 405 Method Not Allowed\r\nServer: Vellomar\r\n"
                      "Content-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\nAllow: GET, POST\r\nCache-Control: no-store\r\n\r\n");
    // An empty type leaves the Content-Type line out altogether instead of sending it empty.
    QTest::newRow("no type, no body") << 431 << QByteArray() << std::optional<std::uint64_t>(0) << false << Fields{}
                                      << QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                                    "Server: Vellomar\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Each CR and each LF becomes one blank: the one line end in the type gives two, the two in
    // Location give four. The text after them stays inside the value and cannot start a field or a
    // second answer.
    QTest::newRow("a value cannot end the head")
        << 400 << QByteArray("text/plain\r\nX: y") << std::optional<std::uint64_t>(0) << false
        << Fields{{"Location", "/a\r\n\r\nHTTP/1.1 200 OK"}}
        << QByteArray("HTTP/1.1 400 Bad Request\r\nServer: Vellomar\r\nContent-Type: text/plain  X: y\r\n"
                      "Content-Length: 0\r\nConnection: close\r\nLocation: /a    HTTP/1.1 200 OK\r\n\r\n");
    // The blank after the number stays although no phrase follows, because the status line needs
    // it even then.
    QTest::newRow("status without a phrase") << 299 << QByteArray() << std::optional<std::uint64_t>(0) << true
                                             << Fields{}
                                             << QByteArray("HTTP/1.1 299 \r\nServer: Vellomar\r\nContent-Length: 0\r\n"
                                                           "Connection: keep-alive\r\n\r\n");
}

void HttpTest::responseHeads()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(std::optional<std::uint64_t>, length);
    QFETCH(bool, keepAlive);
    QFETCH(Fields, extra);
    QFETCH(QByteArray, expected);
    QCOMPARE(HttpResponse::head(status, contentType, length, keepAlive, extra), expected);
}

void HttpTest::everyAnsweredStatusHasAPhrase()
{
    // An interim answer: a status line and the blank line, with no fields. The real answer to the
    // request follows later on the same connection.
    QCOMPARE(HttpResponse::continueLine(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    // A status newly sent by the server belongs in this list, or a missing phrase would go out
    // unnoticed as an empty one.
    for (const int status : {100, 200, 400, 403, 404, 405, 408, 411, 413, 414, 415, 426, 431, 500, 501, 503, 505}) {
        const QByteArrayView phrase = HttpResponse::reasonPhrase(status);
        QVERIFY2(!phrase.isEmpty(), QByteArray::number(status).constData());
        // A phrase is text for the status line: no line end, no control byte.
        for (const char c : phrase)
            QVERIFY(c >= 0x20 && c < 0x7f);
    }
    // Unknown numbers give an empty phrase and no failure, which is what the 299 row above relies
    // on.
    QVERIFY(HttpResponse::reasonPhrase(0).isEmpty());
    QVERIFY(HttpResponse::reasonPhrase(999).isEmpty());
}

void HttpTest::chunkedAnswerDecodesBack()
{
    QCOMPARE(HttpResponse::chunk("hello"), QByteArray("5\r\nhello\r\n"));
    // 300 is 12c in hexadecimal: 1 * 256 + 2 * 16 + 12. The size has no leading zeros and
    // lower-case digits.
    QCOMPARE(HttpResponse::chunk(QByteArray(300, 'a')), "12c\r\n" + QByteArray(300, 'a') + "\r\n");
    // An empty piece must give no bytes at all. Written as a chunk it would have size 0, which
    // readers take for the end of the body.
    QCOMPARE(HttpResponse::chunk({}), QByteArray());
    QCOMPARE(HttpResponse::lastChunk(), QByteArray("0\r\n\r\n"));

    // What the answer's chunks carry is what a reader of chunks gets back,
    // an empty piece among them included.
    const QByteArray page = randomBytes(70000, 8);
    QByteArray wire;
    qsizetype at = 0;
    // The sizes add up to the 70000 bytes of the page: 1 + 0 + 4095 + 65904. The empty one lies in
    // the middle, so a mistake there would cut the page after its first byte.
    for (const qsizetype size : {qsizetype(1), qsizetype(0), qsizetype(4095), qsizetype(65904)}) {
        wire += HttpResponse::chunk(QByteArrayView(page).sliced(at, size));
        at += size;
    }
    QCOMPARE(at, page.size());
    wire += HttpResponse::lastChunk();
    // Steps of 333 bytes have no relation to the chunk sizes, so the large chunk is spread over
    // many feeds.
    const Dechunked d = dechunk(wire, 333);
    QCOMPARE(d.state, ChunkedDecoder::State::Done);
    QCOMPARE(d.consumed, wire.size());
    QVERIFY(d.out == page);
}

// The way back to us that goes into the URIs we hand out: the client's Host
// when it is fit for a URI, with our port where it names none.
void HttpTest::authorities_data()
{
    QTest::addColumn<QByteArray>("hostField");
    QTest::addColumn<QByteArray>("authority");
    QTest::newRow("name and port") << QByteArray("pc1.local:9100") << QByteArray("pc1.local:9100");
    // A port named by the client is kept even when it is not ours, since behind a forwarding
    // router it is the one that works from the client's side.
    QTest::newRow("forwarded port kept") << QByteArray("router:8631") << QByteArray("router:8631");
    QTest::newRow("no port: ours") << QByteArray("192.168.1.5") << QByteArray("192.168.1.5:9100");
    // A colon with nothing after it names no port; it is dropped before ours is added, so there is
    // no second colon.
    QTest::newRow("empty port: ours") << QByteArray("pc1:") << QByteArray("pc1:9100");
    // The colons inside the brackets belong to the address. Only one after the closing bracket
    // would introduce a port.
    QTest::newRow("IPv6 without port") << QByteArray("[fe80::1%25eth0]") << QByteArray("[fe80::1%25eth0]:9100");
    QTest::newRow("IPv6 with port") << QByteArray("[::1]:631") << QByteArray("[::1]:631");
    QTest::newRow("none: localhost") << QByteArray() << QByteArray("localhost:9100");
    // A value that is not fit is replaced as a whole by localhost and our port; nothing of it is
    // cleaned up and kept.
    QTest::newRow("markup refused") << QByteArray("a<b>") << QByteArray("localhost:9100");
    QTest::newRow("path refused") << QByteArray("pc1/x") << QByteArray("localhost:9100");
    QTest::newRow("blank refused") << QByteArray("pc 1") << QByteArray("localhost:9100");
    QTest::newRow("too long refused") << QByteArray(256, 'a') << QByteArray("localhost:9100");
}

void HttpTest::authorities()
{
    QFETCH(QByteArray, hostField);
    QFETCH(QByteArray, authority);
    // Only the two calls together are checked: fromHostField takes the client's value, withPort
    // adds 9100 if no port is there.
    QCOMPARE(HttpAuthority::withPort(HttpAuthority::fromHostField(hostField), 9100), authority);
}

// Starts the tests with a QCoreApplication, without a display. The .moc file included after it is
// needed because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
