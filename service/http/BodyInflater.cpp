/*
 * Decodes a request body piece by piece, through zlib or unchanged. forEncoding chooses the
 * format; feed sets zlib up when the first bytes arrive and passes input to inflateSome, which
 * hands each filled buffer to the caller's function. The zlib stream, the held byte and the flags
 * carry over between calls, so the pieces must be fed in order. Ask finished after the last one: a
 * body cut short does not make feed fail.
 */
#include "http/BodyInflater.h"
#include "http/HttpRequestHead.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {
bool is(QByteArrayView name, QByteArrayView keyword)
{
    return name.compare(keyword, Qt::CaseInsensitive) == 0;
}

// zlib's two-byte header (RFC 1950): method 8, a window of at most 32 KiB,
// and a check that makes the pair a multiple of 31. A raw deflate stream
// starts that way only with padding bits set that no compressor sets.
bool isZlibHeader(unsigned char cmf, unsigned char flg)
{
    // The common pair 0x78 0x9c passes: the low half of 0x78 is 8, the high half 7, and 0x789c is
    // 30876, which is 31 * 996.
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

constexpr int WindowBits = 15;
constexpr int GzipWrapper = 16; // added to the window bits
// zlib counts its input in 32-bit integers.
constexpr qsizetype MaxInflateInput = qsizetype(1) << 30;
} // namespace

std::unique_ptr<BodyInflater> BodyInflater::forEncoding(QByteArrayView contentEncodingOrIppCompression)
{
    const QByteArrayView name = HttpRequestHead::trimmedBlanks(contentEncodingOrIppCompression);
    Format format;
    if (name.isEmpty() || is(name, "identity") || is(name, "none"))
        format = Format::Identity;
    else if (is(name, "gzip") || is(name, "x-gzip"))
        format = Format::Gzip;
    else if (is(name, "deflate"))
        format = Format::Deflate;
    else
        return nullptr;
    return std::unique_ptr<BodyInflater>(new BodyInflater(format));
}

BodyInflater::BodyInflater(Format format)
    : m_format(format)
{
}

BodyInflater::~BodyInflater()
{
    if (m_stream)
        inflateEnd(m_stream.get());
}

bool BodyInflater::finished() const
{
    return m_format == Format::Identity || (m_ended && !m_failed);
}

bool BodyInflater::start(int windowBits)
{
    auto stream = std::make_unique<z_stream_s>(); // zeroed: zlib's own allocator
    // On failure m_stream stays null, so the destructor calls inflateEnd only for a stream that
    // was initialised.
    if (inflateInit2(stream.get(), windowBits) != Z_OK)
        return false;
    m_stream = std::move(stream);
    m_buffer = std::make_unique<unsigned char[]>(std::size_t(MaxPiece));
    return true;
}

bool BodyInflater::feed(QByteArrayView in, const std::function<void(QByteArrayView)> &out)
{
    if (m_failed)
        return false;
    // Also guarantees the byte that in.front() and in[0] read below.
    if (in.isEmpty())
        return true;
    if (m_format == Format::Identity) {
        for (qsizetype at = 0; at < in.size(); at += MaxPiece)
            out(in.sliced(at, std::min(MaxPiece, in.size() - at)));
        return true;
    }
    if (!m_stream) {
        // 15 + 16 makes zlib expect a gzip header and trailer, 15 alone its own wrapper, and -15 a
        // raw stream without header or checksum.
        int windowBits = WindowBits + GzipWrapper;
        if (m_format == Format::Deflate) {
            // A single first byte cannot tell the two kinds of deflate apart, so it is kept and
            // zlib is set up with the next piece. If no more comes, finished stays false.
            if (!m_holding && in.size() < 2) {
                m_heldByte = in.front();
                m_holding = true;
                return true;
            }
            const char first = m_holding ? m_heldByte : in[0];
            const char second = m_holding ? in[0] : in[1];
            windowBits = isZlibHeader(static_cast<unsigned char>(first), static_cast<unsigned char>(second))
                ? WindowBits
                : -WindowBits;
        }
        if (!start(windowBits)) {
            m_failed = true;
            return false;
        }
        if (m_holding) {
            m_holding = false;
            // The held byte belongs before the new piece. Looking at in[0] consumed nothing, so
            // the whole of in follows below.
            if (!inflateSome(QByteArrayView(&m_heldByte, 1), out))
                return false;
        }
    }
    return inflateSome(in, out);
}

bool BodyInflater::inflateSome(QByteArrayView in, const std::function<void(QByteArrayView)> &out)
{
    z_stream &z = *m_stream;
    // Every early return, and an exception thrown by out, thus leaves the object failed for good.
    m_failed = true; // until this call has gone through
    while (!in.isEmpty()) {
        if (m_ended)
            return false; // bytes after the end of the stream
        const QByteArrayView piece = in.first(std::min(in.size(), MaxInflateInput));
        in = in.sliced(piece.size());
        z.next_in = reinterpret_cast<const Bytef *>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        for (;;) {
            z.next_out = m_buffer.get();
            z.avail_out = static_cast<uInt>(MaxPiece);
            const int result = inflate(&z, Z_NO_FLUSH);
            const auto produced = static_cast<qsizetype>(MaxPiece - qsizetype(z.avail_out));
            // The bytes are handed over before the result is checked, so the caller may already
            // have output when feed returns false. The next round overwrites the buffer: out must
            // use or copy the bytes during the call.
            if (produced > 0)
                out(QByteArrayView(reinterpret_cast<const char *>(m_buffer.get()), produced));
            if (result == Z_STREAM_END) {
                m_ended = true;
                if (z.avail_in > 0)
                    return false;
                break;
            }
            // Z_BUF_ERROR: nothing more to do with this input, which must
            // then be used up.
            if (result == Z_BUF_ERROR ? z.avail_in > 0 : result != Z_OK)
                return false;
            // Used-up input with room left in the buffer means zlib holds no more output. A full
            // buffer may hide more, so another round follows: input that expands to 200 KiB comes
            // out as 64, 64, 64 and 8. If the buffer was filled exactly, that round ends with
            // Z_BUF_ERROR, which is no failure here.
            if (result == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out > 0))
                break;
        }
    }
    m_failed = false;
    return true;
}
