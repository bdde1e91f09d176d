#include "http/HttpHeadReader.h"

#include <algorithm>

namespace {
using Status = HttpHeadReader::Status;
using FirstLine = HttpHeadReader::FirstLine;

// Bytes a target may hold: anything but blanks and control bytes.
bool isTargetChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A field value's bytes: visible ones, blanks, and obs-text (0x80 on).
bool isValueChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// Matches "HTTP/d.d" at `at`: the number of its bytes that are there and
// fit, -1 at the first that does not.
qsizetype matchVersion(QByteArrayView bytes, qsizetype at, bool onlyOne)
{
    static constexpr char pattern[] = "HTTP/d.d";
    qsizetype k = 0;
    for (; k < 8 && at + k < bytes.size(); ++k) {
        const char c = bytes[at + k];
        const char want = pattern[k];
        const bool fits = want == 'd' ? (k == 5 && onlyOne ? c == '1' : isDigit(c)) : c == want;
        if (!fits)
            return -1;
    }
    return k;
}

HttpHeadReader::Result failed(Status status)
{
    HttpHeadReader::Result result;
    result.status = status;
    return result;
}
} // namespace

bool HttpHeadReader::isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

HttpHeadReader::Result HttpHeadReader::read(QByteArrayView bytes)
{
    // Only the first MaxHeadSize bytes are looked at: running out of them
    // before the head's end is TooLarge, running out of bytes NeedMore.
    const QByteArrayView in = bytes.first(std::min(bytes.size(), MaxHeadSize));
    const qsizetype n = in.size();
    const Result needMore = failed(bytes.size() > MaxHeadSize ? Status::TooLarge : Status::NeedMore);

    qsizetype p = 0;
    while (p < n && (in[p] == '\r' || in[p] == '\n')) {
        if (in[p] == '\r') {
            if (p + 1 == n)
                return needMore;
            if (in[p + 1] != '\n')
                return failed(Status::BadRequest);
            ++p;
        }
        ++p;
    }

    Result result;
    HttpRequestHead &head = result.head;

    // The request line, byte by byte, so a fault shows before its end.
    qsizetype i = p;
    while (i < n && isTokenChar(in[i]))
        ++i;
    if (i == n)
        return needMore;
    if (i == p || in[i] != ' ')
        return failed(Status::BadRequest);
    const QByteArrayView method = in.sliced(p, i - p);
    const qsizetype targetStart = ++i;
    while (i < n && isTargetChar(in[i])) {
        if (i - targetStart == MaxTargetLength) {
            Result tooLong = failed(Status::TooLarge);
            tooLong.head.method = method.toByteArray();
            tooLong.head.target = in.sliced(targetStart, MaxTargetLength + 1).toByteArray();
            return tooLong;
        }
        ++i;
    }
    if (i == n)
        return needMore;
    if (i == targetStart || in[i] != ' ')
        return failed(Status::BadRequest);
    const QByteArrayView target = in.sliced(targetStart, i - targetStart);
    const qsizetype versionStart = ++i;
    const qsizetype matched = matchVersion(in, versionStart, false);
    if (matched < 0)
        return failed(Status::BadRequest);
    i += matched;
    if (i == n)
        return needMore;
    if (in[i] == '\r') {
        if (++i == n)
            return needMore;
        if (in[i] != '\n')
            return failed(Status::BadRequest);
    } else if (in[i] != '\n') {
        return failed(Status::BadRequest);
    }
    const QByteArrayView version = in.sliced(versionStart, 8);
    if (version == "HTTP/1.1")
        head.minorVersion = 1;
    else if (version == "HTTP/1.0")
        head.minorVersion = 0;
    else
        return failed(Status::VersionNotSupported);
    head.method = method.toByteArray();
    head.target = target.toByteArray();
    p = i + 1;

    // Header fields up to the blank line.
    for (;;) {
        if (p == n)
            return needMore;
        if (in[p] == '\n' || in[p] == '\r') {
            if (in[p] == '\r') {
                if (p + 1 == n)
                    return needMore;
                if (in[p + 1] != '\n')
                    return failed(Status::BadRequest);
                ++p;
            }
            result.status = Status::Complete;
            result.consumed = p + 1;
            return result;
        }
        // A name of token bytes right up to the colon. This refuses a line
        // starting with a blank too: obsolete folding, or (first) a field
        // hidden from whoever reads the lines plainly.
        i = p;
        while (i < n && isTokenChar(in[i]))
            ++i;
        if (i == n)
            return needMore;
        if (i == p || in[i] != ':')
            return failed(Status::BadRequest);
        if (head.headers.size() == MaxHeaders)
            return failed(Status::TooLarge);
        const QByteArrayView name = in.sliced(p, i - p);
        const qsizetype valueStart = ++i;
        while (i < n && isValueChar(in[i]))
            ++i;
        if (i == n)
            return needMore;
        const qsizetype valueEnd = i;
        if (in[i] == '\r') {
            if (++i == n)
                return needMore;
            if (in[i] != '\n')
                return failed(Status::BadRequest);
        } else if (in[i] != '\n') {
            return failed(Status::BadRequest);
        }
        head.headers.append({name.toByteArray(),
                             HttpRequestHead::trimmedBlanks(in.sliced(valueStart, valueEnd - valueStart)).toByteArray()});
        p = i + 1;
    }
}

HttpHeadReader::FirstLine HttpHeadReader::classifyFirstLine(QByteArrayView firstBytes)
{
    const QByteArrayView in = firstBytes.first(std::min(firstBytes.size(), MaxFirstLine));
    const qsizetype n = in.size();
    // Out of bytes while they still fit: a longer line could follow, unless
    // the line would go beyond its limit.
    const FirstLine outOfBytes = firstBytes.size() >= MaxFirstLine ? FirstLine::NotHttp : FirstLine::Undecided;

    qsizetype i = 0;
    while (i < n && isTokenChar(in[i]))
        ++i;
    if (i == n)
        return outOfBytes;
    if (i == 0 || in[i] != ' ')
        return FirstLine::NotHttp;
    const qsizetype targetStart = ++i;
    while (i < n && isTargetChar(in[i]))
        ++i;
    if (i == n)
        return outOfBytes;
    if (i == targetStart || in[i] != ' ')
        return FirstLine::NotHttp;
    ++i;
    const qsizetype matched = matchVersion(in, i, true);
    if (matched < 0)
        return FirstLine::NotHttp;
    i += matched;
    if (i == n)
        return outOfBytes;
    if (in[i] == '\r') {
        if (++i == n)
            return outOfBytes;
    }
    return in[i] == '\n' ? FirstLine::HttpRequest : FirstLine::NotHttp;
}
