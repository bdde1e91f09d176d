#pragma once
// Decodes a chunked request body as its bytes arrive, in any pieces: the
// chunks' data out, the size lines, line ends and trailer fields checked
// and dropped. Every line is bounded, so a client cannot make it hold more
// than a chunk's data piece by piece. Size and trailer lines may end in a
// bare LF, as the head's lines may; a chunk's data must end in CR LF.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

class ChunkedDecoder
{
public:
    enum class State { NeedMore, Done, Malformed };
    // consumed: the bytes of `in` used. When Done, the body ended there and
    // what follows is the connection's next request.
    struct Step
    {
        qsizetype consumed;
        State state;
    };

    // A size line's bytes before its line end (digits and extensions).
    static constexpr qsizetype MaxSizeLine = 1024;
    // The trailer's bytes, its fields and line ends together.
    static constexpr qsizetype MaxTrailer = 16 * 1024;
    static constexpr std::uint64_t MaxChunkSize = std::uint64_t(1) << 62;

    // Appends the data in `in` to out. After Done or Malformed it uses
    // nothing more.
    Step feed(QByteArrayView in, QByteArray &out);
    State state() const;

private:
    enum class Phase {
        SizeDigits,   // hex digits of a chunk's size
        SizeBlanks,   // blanks after them, before an extension
        Extension,    // ";name=value" up to the line end
        SizeLF,       // the LF after a size line's CR
        Data,
        DataCR,       // the line end after a chunk's data
        DataLF,
        TrailerStart, // a trailer field, or the blank line that ends the body
        TrailerLine,
        TrailerLF,    // the LF after a trailer field's CR
        EndLF,        // the LF of the final blank line
        Done,
        Malformed,
    };

    void sizeLineEnded();

    Phase m_phase = Phase::SizeDigits;
    std::uint64_t m_size = 0;      // the chunk's size, then what is left of its data
    qsizetype m_lineBytes = 0;     // of the size line so far
    bool m_sizeHasDigit = false;
    qsizetype m_trailerBytes = 0;
};
