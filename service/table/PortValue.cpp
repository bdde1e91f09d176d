#include "table/PortValue.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal digits to the end of the text, at most limit; -1 when not a number.
std::int64_t decimal(QByteArrayView digits, std::int64_t limit)
{
    if (digits.isEmpty())
        return -1;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        if (value > limit)
            return -1;
    }
    return value;
}

// Hex digits to the end of the text that fit in 32 bits; -1 when not.
std::int64_t hexadecimal(QByteArrayView digits)
{
    if (digits.isEmpty())
        return -1;
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return -1;
        value = value * 16 + d;
        if (value > 0xFFFFFFFF)
            return -1;
    }
    return value;
}

} // namespace

std::int32_t PortValue(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const QByteArrayView rest = text.sliced(i);
    if (rest.isEmpty())
        return 0;

    const char first = rest[0];
    if (first == '$' || first == 'x' || first == 'X' || rest.startsWith("0x")
        || rest.startsWith("0X")) {
        const qsizetype markerLength = (first == '0') ? 2 : 1;
        const std::int64_t value = hexadecimal(rest.sliced(markerLength));
        if (value < 0)
            return 0;
        // Values of 2^31 and above are negative numbers in two's complement.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    if (first == '-') {
        const std::int64_t value = decimal(rest.sliced(1), 2147483648LL);
        return value < 0 ? 0 : static_cast<std::int32_t>(-value);
    }
    const QByteArrayView digits = first == '+' ? rest.sliced(1) : rest;
    const std::int64_t value = decimal(digits, 2147483647LL);
    return value < 0 ? 0 : static_cast<std::int32_t>(value);
}
