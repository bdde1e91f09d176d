#pragma once
// Where a request's body ends, from its head: a length, chunks, or nothing.
// Invalid when the head leaves it open to two readings (both fields, lengths
// that disagree, a coding this server does not decode): answered 400 and the
// connection closed, never guessed, so no second request hides in a body.

#include "http/HttpRequestHead.h"

#include <cstdint>

struct HttpBodyFraming
{
    enum Kind { None, Length, Chunked, Invalid };
    Kind kind = None;
    std::uint64_t length = 0; // the body's bytes when Length

    static HttpBodyFraming of(const HttpRequestHead &head);
};
