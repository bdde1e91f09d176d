// Fuzzes service/http with one connection's bytes:
// - classifyFirstLine: at a handful of prefixes the answer is Undecided or
//   the whole input's answer; a line it calls a request reads as a head
//   (Complete, or a version or target the reader refuses by its own rule).
// - HttpHeadReader::read: at the same prefixes NeedMore or the whole's
//   status (and length, when Complete); a complete head keeps its limits,
//   holds no blank around a value and no line end anywhere, and written
//   out again reads back the same.
// - the body (what follows a complete head, else all the bytes): through
//   ChunkedDecoder whole and in two pieces, the same out, state and length,
//   never more out than in; through a gzip and a deflate BodyInflater (the
//   dechunked bytes when the head says chunked) whole and in two pieces,
//   the same verdict and output, no piece above MaxPiece.

#include "FuzzCheck.h"

#include "http/BodyInflater.h"
#include "http/ChunkedDecoder.h"
#include "http/HttpBodyFraming.h"
#include "http/HttpHeadReader.h"
#include "http/HttpResponse.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Status = HttpHeadReader::Status;
using FirstLine = HttpHeadReader::FirstLine;

// The prefixes looked at: the first few bytes, fractions, the last bytes,
// and one that the input chooses.
std::vector<qsizetype> splitPoints(QByteArrayView in)
{
    const qsizetype n = in.size();
    std::vector<qsizetype> points = {0, 1, 2, 3, n / 4, n / 3, n / 2, n - 2, n - 1};
    if (n > 0)
        points.push_back(static_cast<unsigned char>(in[n - 1]) * 31 % (n + 1));
    std::vector<qsizetype> valid;
    for (const qsizetype k : points)
        if (k >= 0 && k < n)
            valid.push_back(k);
    return valid;
}

std::string statusName(Status s)
{
    switch (s) {
    case Status::NeedMore: return "NeedMore";
    case Status::Complete: return "Complete";
    case Status::BadRequest: return "BadRequest";
    case Status::TooLarge: return "TooLarge";
    case Status::VersionNotSupported: return "VersionNotSupported";
    }
    return "?";
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void checkCompleteHead(const HttpHeadReader::Result &r, QByteArrayView in)
{
    const HttpRequestHead &head = r.head;
    FUZZ_CHECK(r.consumed > 0 && r.consumed <= in.size() && r.consumed <= HttpHeadReader::MaxHeadSize);
    FUZZ_CHECK(head.minorVersion == 0 || head.minorVersion == 1);
    FUZZ_CHECK(!head.method.isEmpty() && !head.target.isEmpty());
    FUZZ_CHECK(head.target.size() <= HttpHeadReader::MaxTargetLength);
    FUZZ_CHECK(head.headers.size() <= HttpHeadReader::MaxHeaders);
    for (const char c : head.method)
        FUZZ_CHECK(HttpHeadReader::isTokenChar(c));
    QByteArray again = head.method + ' ' + head.target + " HTTP/1." + QByteArray::number(head.minorVersion) + "\r\n";
    for (const auto &[name, value] : head.headers) {
        FUZZ_CHECK(!name.isEmpty());
        for (const char c : name)
            FUZZ_CHECK(HttpHeadReader::isTokenChar(c));
        FUZZ_CHECK(value.isEmpty() || (!isBlank(value.front()) && !isBlank(value.back())));
        FUZZ_CHECK(!value.contains('\r') && !value.contains('\n') && !value.contains('\0'));
        again += name + ": " + value + "\r\n";
    }
    again += "\r\n";
    if (again.size() <= HttpHeadReader::MaxHeadSize) {
        const HttpHeadReader::Result back = HttpHeadReader::read(again);
        FUZZ_CHECK_MSG(back.status == Status::Complete, shown(again) + " reads " + statusName(back.status));
        FUZZ_CHECK(back.consumed == again.size());
        FUZZ_CHECK(back.head.method == head.method && back.head.target == head.target);
        FUZZ_CHECK(back.head.minorVersion == head.minorVersion && back.head.headers == head.headers);
    }
}

// The decoder's verdict on `body`, fed as given.
struct Dechunked
{
    QByteArray out;
    ChunkedDecoder::State state = ChunkedDecoder::State::NeedMore;
    qsizetype consumed = 0;
};

Dechunked dechunk(QByteArrayView body, qsizetype split)
{
    Dechunked d;
    ChunkedDecoder decoder;
    for (const QByteArrayView piece : {body.first(split), body.sliced(split)}) {
        const ChunkedDecoder::Step step = decoder.feed(piece, d.out);
        FUZZ_CHECK(step.consumed >= 0 && step.consumed <= piece.size());
        FUZZ_CHECK(step.state == decoder.state());
        d.consumed += step.consumed;
        d.state = step.state;
        if (step.state != ChunkedDecoder::State::NeedMore)
            break;
        FUZZ_CHECK(step.consumed == piece.size());
    }
    return d;
}

// What an inflater made of some bytes: its output's length and a hash of
// it, not the output (a small input may stand for megabytes).
struct Inflated
{
    bool fedWell = true;
    bool finished = false;
    qsizetype total = 0;
    std::uint64_t hash = 14695981039346656037ull;
};

Inflated inflate(QByteArrayView encoding, QByteArrayView body, qsizetype split)
{
    Inflated r;
    const auto inflater = BodyInflater::forEncoding(encoding);
    FUZZ_CHECK(inflater);
    const auto sink = [&](QByteArrayView piece) {
        FUZZ_CHECK(!piece.isEmpty() && piece.size() <= BodyInflater::MaxPiece);
        r.total += piece.size();
        for (const char c : piece)
            r.hash = (r.hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    };
    for (const QByteArrayView piece : {body.first(split), body.sliced(split)}) {
        r.fedWell = inflater->feed(piece, sink);
        if (!r.fedWell)
            break;
    }
    r.finished = inflater->finished();
    FUZZ_CHECK(!(r.finished && !r.fedWell));
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<qsizetype> splits = splitPoints(input);

    // The first bytes of a connection.
    const FirstLine line = HttpHeadReader::classifyFirstLine(input);
    for (const qsizetype k : splits) {
        const FirstLine early = HttpHeadReader::classifyFirstLine(input.first(k));
        FUZZ_CHECK_MSG(early == FirstLine::Undecided || early == line,
                       shown(input) + " at " + std::to_string(k) + " decides otherwise");
    }
    if (line == FirstLine::HttpRequest) {
        const qsizetype end = input.indexOf('\n');
        FUZZ_CHECK(end >= 0 && end < HttpHeadReader::MaxFirstLine);
        const HttpHeadReader::Result r = HttpHeadReader::read(input.first(end + 1) + "\n");
        const bool targetTooLong = r.status == Status::TooLarge
            && r.head.target.size() > HttpHeadReader::MaxTargetLength;
        FUZZ_CHECK_MSG(r.status == Status::Complete || r.status == Status::VersionNotSupported || targetTooLong,
                       shown(input) + " reads " + statusName(r.status));
    }

    // The head.
    const HttpHeadReader::Result whole = HttpHeadReader::read(input);
    for (const qsizetype k : splits) {
        const HttpHeadReader::Result early = HttpHeadReader::read(input.first(k));
        FUZZ_CHECK_MSG(early.status == Status::NeedMore
                           || (early.status == whole.status && early.consumed == whole.consumed),
                       shown(input) + " at " + std::to_string(k) + " reads " + statusName(early.status)
                           + ", whole " + statusName(whole.status));
    }
    if (whole.status == Status::Complete)
        checkCompleteHead(whole, input);
    else
        FUZZ_CHECK(whole.consumed == 0);

    // The body. Without a complete head all the bytes stand in for one, so
    // the decoders are fuzzed from the first input on.
    const bool complete = whole.status == Status::Complete;
    const QByteArrayView body = complete ? QByteArrayView(input).sliced(whole.consumed) : QByteArrayView(input);
    const qsizetype split = body.isEmpty() ? 0 : static_cast<qsizetype>(size % std::size_t(body.size() + 1));

    const Dechunked once = dechunk(body, body.size());
    const Dechunked twice = dechunk(body, split);
    FUZZ_CHECK_MSG(once.state == twice.state && once.consumed == twice.consumed && once.out == twice.out,
                   shown(body.toByteArray()) + " dechunks otherwise split at " + std::to_string(split));
    FUZZ_CHECK(once.out.size() <= once.consumed);

    const bool chunked = complete && HttpBodyFraming::of(whole.head).kind == HttpBodyFraming::Chunked;
    const QByteArrayView compressed = chunked ? QByteArrayView(once.out) : body;
    const qsizetype cut = compressed.isEmpty() ? 0 : split % (compressed.size() + 1);
    for (const char *encoding : {"gzip", "deflate"}) {
        const Inflated a = inflate(encoding, compressed, compressed.size());
        const Inflated b = inflate(encoding, compressed, cut);
        FUZZ_CHECK_MSG(a.fedWell == b.fedWell && a.finished == b.finished,
                       std::string(encoding) + " decides otherwise split at " + std::to_string(cut));
        if (a.fedWell)
            FUZZ_CHECK(a.total == b.total && a.hash == b.hash);
    }

    // The answer's chunks carry the decoded bytes back unchanged.
    if (!once.out.isEmpty()) {
        const QByteArray wire = HttpResponse::chunk(once.out) + HttpResponse::lastChunk();
        const Dechunked back = dechunk(wire, wire.size() / 2);
        FUZZ_CHECK(back.state == ChunkedDecoder::State::Done && back.consumed == wire.size());
        FUZZ_CHECK(back.out == once.out);
    }
    return 0;
}
