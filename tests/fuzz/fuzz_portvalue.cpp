// Fuzzes PortValue against a plain reading of its rules: leading blanks
// (code 32 only) skipped; then "+"? and decimal digits up to 2147483647, or
// "-" and decimal digits down to -2147483648, or a hex marker ("$", "x", "X",
// "0x", "0X") and hex digits whose value fits in 32 bits, two's complement
// from 2^31 on; the digits must reach the end; anything else is 0.
// The reference works on digit strings (leading zeros dropped, then length
// and text comparison), not on an accumulating number as the service does.

#include "FuzzCheck.h"

#include "table/PortValue.h"
#include "table/PrinterPortTable.h"

#include <cstdint>
#include <string>

namespace {

constexpr std::size_t MaxInput = 4096;

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits without their leading zeros; "0" stays "0".
std::string significant(const std::string &digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// Compares two decimal numbers of no leading zeros, as text.
bool decimalAtMost(const std::string &digits, const std::string &limit)
{
    if (digits.size() != limit.size())
        return digits.size() < limit.size();
    return digits <= limit;
}

std::int32_t referencePortValue(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const std::string rest = text.substr(i);
    if (rest.empty())
        return 0;

    std::string digits;
    enum { Plus, Minus, Hex } kind;
    if (rest.rfind("0x", 0) == 0 || rest.rfind("0X", 0) == 0) {
        kind = Hex;
        digits = rest.substr(2);
    } else if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        kind = Hex;
        digits = rest.substr(1);
    } else if (rest[0] == '-') {
        kind = Minus;
        digits = rest.substr(1);
    } else {
        kind = Plus;
        digits = rest[0] == '+' ? rest.substr(1) : rest;
    }
    if (digits.empty())
        return 0;
    for (char c : digits)
        if (kind == Hex ? !isHex(c) : !isDec(c))
            return 0;

    const std::string sig = significant(digits);
    if (kind == Hex) {
        if (sig.size() > 8)
            return 0;
        const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(sig, nullptr, 16));
        // Two's complement, spelled out.
        return value < 0x80000000u ? static_cast<std::int32_t>(value)
                                   : static_cast<std::int32_t>(static_cast<std::int64_t>(value) - 0x100000000LL);
    }
    if (kind == Minus) {
        if (!decimalAtMost(sig, "2147483648"))
            return 0;
        return static_cast<std::int32_t>(-std::stoll(sig));
    }
    if (!decimalAtMost(sig, "2147483647"))
        return 0;
    return static_cast<std::int32_t>(std::stoll(sig));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > MaxInput)
        size = MaxInput;
    const char *bytes = reinterpret_cast<const char *>(data);
    const QByteArray text(bytes, static_cast<qsizetype>(size));

    const std::int32_t value = PortValue(QByteArrayView(bytes, static_cast<qsizetype>(size)));
    const std::int32_t expected = referencePortValue(std::string(bytes, size));
    FUZZ_CHECK_MSG(value == expected, shown(text) + " gives " + std::to_string(value) + ", expected "
                                          + std::to_string(expected));

    // The same text as a table row's port text, after a printer name.
    if (!text.contains('=') && !text.contains('\r') && !text.contains('\n') && !text.contains('\0')) {
        static PrinterPortTable table;
        table.replaceEntries({PrinterPortTable::makeEntry("fuzz", text)});
        FUZZ_CHECK(table.portText(0) == text);
        FUZZ_CHECK(table.portValue(0) == expected);
    }
    return 0;
}
