#pragma once
// Undoes a body's content coding (gzip, deflate) as its bytes arrive, and
// hands the result on in bounded pieces: a small compressed body can stand
// for gigabytes, so nothing here ever holds the whole.

#include <QByteArrayView>

#include <functional>
#include <memory>

struct z_stream_s;

class BodyInflater
{
public:
    // The most bytes one call of the output gets.
    static constexpr qsizetype MaxPiece = 64 * 1024;

    // A Content-Encoding value or an IPP "compression" keyword, in any case:
    // "gzip" and "x-gzip"; "deflate", with zlib's wrapper or without (told
    // by the first two bytes: clients send both); "identity", "none" or
    // nothing pass the bytes through. Null for anything else.
    static std::unique_ptr<BodyInflater> forEncoding(QByteArrayView contentEncodingOrIppCompression);

    ~BodyInflater();
    BodyInflater(const BodyInflater &) = delete;
    BodyInflater &operator=(const BodyInflater &) = delete;

    // Decodes the next bytes, handing the output to `out` piece by piece.
    // False on corrupt data or bytes after the end of the compressed
    // stream; once false, always false.
    bool feed(QByteArrayView in, const std::function<void(QByteArrayView)> &out);
    // Whether the compressed stream ended (checksum and length verified),
    // so the body was not cut. Always true when passing through.
    bool finished() const;

private:
    enum class Format { Identity, Gzip, Deflate };
    explicit BodyInflater(Format format);

    bool start(int windowBits);
    bool inflateSome(QByteArrayView in, const std::function<void(QByteArrayView)> &out);

    Format m_format;
    std::unique_ptr<z_stream_s> m_stream; // from the first bytes on
    std::unique_ptr<unsigned char[]> m_buffer;
    char m_heldByte = 0; // deflate's first byte, until the second arrives
    bool m_holding = false;
    bool m_ended = false;
    bool m_failed = false;
};
