/*
 * Runs a chunked body through a byte-driven state machine: `feed` moves `m_phase` on for each
 * framing byte and copies chunk data in blocks. All progress lives in the members, so input may be
 * cut anywhere, even between a CR and its LF. `m_size` is built up from the hex digits and then
 * counted down by the data, which leaves it at zero when the next size line starts. Done and
 * Malformed are final, as no code here leaves them.
 */
#include "http/ChunkedDecoder.h"

#include <algorithm>

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// What an extension may hold: visible bytes, blanks and obs-text.
bool isExtensionChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}
} // namespace

ChunkedDecoder::State ChunkedDecoder::state() const
{
    switch (m_phase) {
    case Phase::Done:
        return State::Done;
    case Phase::Malformed:
        return State::Malformed;
    default:
        return State::NeedMore;
    }
}

// Shared by both endings of a size line, CR LF and bare LF. A size of zero marks the last chunk,
// so trailer fields come next instead of data. `m_size` is kept, since the Data phase counts it
// down.
void ChunkedDecoder::sizeLineEnded()
{
    m_lineBytes = 0;
    m_sizeHasDigit = false;
    m_phase = m_size == 0 ? Phase::TrailerStart : Phase::Data;
}

// For "5\r\nhello\r\n0\r\n\r\n" the phases run from SizeDigits through Data back to SizeDigits,
// then TrailerStart, EndLF and Done, with "hello" appended and 15 bytes consumed.
ChunkedDecoder::Step ChunkedDecoder::feed(QByteArrayView in, QByteArray &out)
{
    qsizetype i = 0;
    const qsizetype n = in.size();
    // `i` still points at the offending byte here, so consumed leaves that byte out. Data already
    // appended to `out` stays there.
    const auto malformed = [&] {
        m_phase = Phase::Malformed;
        return Step{i, State::Malformed};
    };
    while (i < n && m_phase != Phase::Done && m_phase != Phase::Malformed) {
        if (m_phase == Phase::Data) {
            // The minimum is taken in 64 unsigned bits; the result is at most `n - i`, so the cast
            // back cannot overflow.
            const auto take = static_cast<qsizetype>(std::min(m_size, static_cast<std::uint64_t>(n - i)));
            out.append(in.sliced(i, take));
            i += take;
            m_size -= static_cast<std::uint64_t>(take);
            if (m_size == 0)
                m_phase = Phase::DataCR;
            // `i` is already past the data, so the `++i` at the loop's end must be skipped.
            continue;
        }

        const char c = in[i];
        switch (m_phase) {
        case Phase::SizeDigits:
        case Phase::SizeBlanks:
        case Phase::Extension:
            // Leading zeros never trip the size check below, so this count is what bounds them.
            // The 1024th byte passes and the 1025th fails.
            if (c != '\r' && c != '\n' && ++m_lineBytes > MaxSizeLine)
                return malformed();
            break;
        case Phase::TrailerStart:
        case Phase::TrailerLine:
        case Phase::TrailerLF:
        case Phase::EndLF:
            // Not reset between trailer lines: the limit covers them all, the final blank line
            // included.
            if (++m_trailerBytes > MaxTrailer)
                return malformed();
            break;
        default:
            break;
        }

        switch (m_phase) {
        case Phase::SizeDigits: {
            const int digit = hexValue(c);
            if (digit >= 0) {
                // Tests before multiplying, so `m_size` never exceeds 2^62. With `m_size` at 2^58,
                // a digit 0 gives exactly 2^62 and passes, while a digit 1 lowers the bound to
                // 2^58 - 1 and is refused.
                if (m_size > (MaxChunkSize - static_cast<std::uint64_t>(digit)) / 16)
                    return malformed();
                m_size = m_size * 16 + static_cast<std::uint64_t>(digit);
                m_sizeHasDigit = true;
            } else if (!m_sizeHasDigit) {
                return malformed(); // no digit at all
            } else if (c == ';') {
                m_phase = Phase::Extension;
            } else if (isBlank(c)) {
                m_phase = Phase::SizeBlanks;
            } else if (c == '\r') {
                m_phase = Phase::SizeLF;
            } else if (c == '\n') {
                sizeLineEnded();
            } else {
                return malformed();
            }
            break;
        }
        case Phase::SizeBlanks:
            // Blanks only before an extension: "5 \r\n" is no size line.
            if (c == ';')
                m_phase = Phase::Extension;
            else if (!isBlank(c))
                return malformed();
            break;
        case Phase::Extension:
            if (c == '\r')
                m_phase = Phase::SizeLF;
            else if (c == '\n')
                sizeLineEnded();
            else if (!isExtensionChar(c))
                return malformed();
            break;
        case Phase::SizeLF:
            if (c != '\n')
                return malformed();
            sizeLineEnded();
            break;
        case Phase::DataCR:
            // CR LF exactly: with a bare LF allowed here, "hell\r\n" could be
            // four bytes and a line end or five and a line end.
            if (c != '\r')
                return malformed();
            m_phase = Phase::DataLF;
            break;
        case Phase::DataLF:
            if (c != '\n')
                return malformed();
            m_phase = Phase::SizeDigits;
            break;
        case Phase::TrailerStart:
            if (c == '\r')
                m_phase = Phase::EndLF;
            else if (c == '\n')
                m_phase = Phase::Done;
            else
                m_phase = Phase::TrailerLine;
            break;
        case Phase::TrailerLine:
            if (c == '\r')
                m_phase = Phase::TrailerLF;
            else if (c == '\n')
                m_phase = Phase::TrailerStart;
            break;
        case Phase::TrailerLF:
            if (c != '\n')
                return malformed();
            m_phase = Phase::TrailerStart;
            break;
        case Phase::EndLF:
            if (c != '\n')
                return malformed();
            m_phase = Phase::Done;
            break;
        case Phase::Data:
        case Phase::Done:
        case Phase::Malformed:
            break;
        }
        ++i;
    }
    return {i, state()};
}
