#pragma once
// Frames an HTTP/1.x request head at the start of a connection's bytes, and
// tells from a connection's first bytes whether they are a request at all
// (a print job sent raw to the same port is not). Reads only what it is
// given: the caller hands it all the bytes so far, each time more arrive.

#include "http/HttpRequestHead.h"

#include <QByteArrayView>

class HttpHeadReader
{
public:
    enum class Status { NeedMore, Complete, BadRequest, TooLarge, VersionNotSupported };
    // head is the request when Complete. On TooLarge, a head.target longer
    // than MaxTargetLength (cut there) says the target was too long (414);
    // otherwise the head as a whole was (431). consumed is the head's length
    // with its blank line when Complete, else 0.
    struct Result
    {
        Status status = Status::NeedMore;
        HttpRequestHead head;
        qsizetype consumed = 0;
    };
    enum class FirstLine { Undecided, HttpRequest, NotHttp };

    // A head may take this many bytes, its blank line included.
    static constexpr qsizetype MaxHeadSize = 16 * 1024;
    static constexpr qsizetype MaxHeaders = 64;
    static constexpr qsizetype MaxTargetLength = 4096;
    // The longest request line classifyFirstLine waits for, its line end
    // included.
    static constexpr qsizetype MaxFirstLine = MaxTargetLength + 64;

    // Lines end in CR LF or a bare LF; empty lines before the request line
    // are skipped (a client may send one after a body). A decision other than
    // NeedMore stays the same however many more bytes follow.
    static Result read(QByteArrayView bytes);

    // NotHttp at the first byte that cannot belong to a line
    // "METHOD SP target SP HTTP/1.N" CR LF (or LF) of at most MaxFirstLine
    // bytes, HttpRequest at that line's LF, Undecided before either. The
    // answer for some bytes does not depend on how they arrived.
    static FirstLine classifyFirstLine(QByteArrayView firstBytes);

    // A "tchar" of HTTP: what methods and field names are made of.
    static bool isTokenChar(char c);
};
