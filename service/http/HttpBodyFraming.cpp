#include "http/HttpBodyFraming.h"

#include <limits>
#include <optional>

namespace {
// Decimal digits only (no sign, no blanks), within 64 bits.
std::optional<std::uint64_t> lengthValue(QByteArrayView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
} // namespace

HttpBodyFraming HttpBodyFraming::of(const HttpRequestHead &head)
{
    const bool hasCoding = head.has("Transfer-Encoding");
    const bool hasLength = head.has("Content-Length");
    if (hasCoding) {
        // HTTP/1.0 has no transfer codings: such a head was made by
        // something that does not frame the way we would.
        if (hasLength || head.minorVersion < 1)
            return {Invalid, 0};
        const QByteArrayList codings = HttpRequestHead::listElements(head.header("Transfer-Encoding"));
        if (codings.size() != 1 || codings.front().compare("chunked", Qt::CaseInsensitive) != 0)
            return {Invalid, 0};
        return {Chunked, 0};
    }
    if (!hasLength)
        return {None, 0};
    // "5, 5" (a repeated field, or a list) is one length; an empty element
    // is not dropped here, as it makes the field no number at all.
    const QByteArray values = head.header("Content-Length");
    std::optional<std::uint64_t> length;
    for (QByteArrayView element : values.split(',')) {
        while (!element.isEmpty() && (element.front() == ' ' || element.front() == '\t'))
            element = element.sliced(1);
        while (!element.isEmpty() && (element.back() == ' ' || element.back() == '\t'))
            element.chop(1);
        const std::optional<std::uint64_t> value = lengthValue(element);
        if (!value || (length && *length != *value))
            return {Invalid, 0};
        length = value;
    }
    return {Length, *length};
}
