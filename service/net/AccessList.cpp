/*
 * Turns allow-file text into a list of ranges and decides from it whether a peer may connect.
 * parse() starts from a list that admits nobody and adds what each readable line grants, with
 * parseEntry() reading the addresses. admits() puts the peer through the same plainAddress() step
 * as the entries, so both sides are compared in one form.
 */
#include "net/AccessList.h"

#include "net/PlainAddress.h"

#include <algorithm>
#include <array>

namespace {

struct FixedRange
{
    const char *network;
    int prefix;
};
// Loopback, link-local, private and shared (carrier-grade NAT) ranges.
constexpr std::array<FixedRange, 9> LocalRanges{{
    {"127.0.0.0", 8},
    {"169.254.0.0", 16},
    {"10.0.0.0", 8},
    {"172.16.0.0", 12},
    {"192.168.0.0", 16},
    {"100.64.0.0", 10},
    {"::1", 128},
    {"fe80::", 10},
    {"fc00::", 7},
}};

bool isDecimal(QByteArrayView text, int maxDigits)
{
    return !text.isEmpty() && text.size() <= maxDigits
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dotted-decimal with four parts: no short forms ("10", "127.1"), no octal
// or hexadecimal parts, which the system's parsers would take otherwise.
bool isDottedQuad(QByteArrayView text)
{
    // The loop runs one step past the last character so that the final part is checked like the
    // others: "1.2.3." fails on its empty fourth part. A part such as 999 passes here and is left
    // to setAddress().
    int parts = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.')
            continue;
        const QByteArrayView part = text.sliced(start, i - start);
        if (!isDecimal(part, 3) || (part.size() > 1 && part[0] == '0'))
            return false;
        ++parts;
        start = i + 1;
    }
    return parts == 4;
}

} // namespace

// Copies of a list share one InterfaceSubnets through this pointer.
AccessList::AccessList() : m_localNetworks(true), m_ownSubnets(std::make_shared<InterfaceSubnets>()) {}

AccessList AccessList::everyone()
{
    AccessList list;
    list.m_localNetworks = false;
    list.m_everyone = true;
    return list;
}

bool AccessList::parseEntry(QByteArrayView entry, Range *range)
{
    const qsizetype slash = entry.indexOf('/');
    const QByteArrayView addressText = slash < 0 ? entry : entry.first(slash);
    // A colon decides which rule applies; an address with a scope, such as fe80::1%eth0, is
    // refused.
    const bool v4 = !addressText.contains(':');
    if (v4 ? !isDottedQuad(addressText) : addressText.contains('%'))
        return false;
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(addressText)))
        return false;
    const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    // Without a slash the full width stands, so the entry names a single address.
    int prefix = bits;
    if (slash >= 0) {
        const QByteArrayView prefixText = entry.sliced(slash + 1);
        if (!isDecimal(prefixText, 3))
            return false;
        // At most three digits get here, so toInt() cannot overflow.
        prefix = prefixText.toByteArray().toInt();
        if (prefix > bits)
            return false;
    }
    // An IPv4-mapped entry covers the IPv4 clients it names.
    const QHostAddress plain = plainAddress(address);
    if (plain.protocol() != address.protocol()) {
        if (prefix < 96)
            return false;
        prefix -= 96;
    }
    *range = {plain, prefix};
    return true;
}

AccessList AccessList::parse(QByteArrayView fileText, std::vector<BadLine> *badLines)
{
    AccessList list;
    list.m_localNetworks = false;
    int number = 0;
    qsizetype start = 0;
    while (start < fileText.size()) {
        qsizetype end = fileText.indexOf('\n', start);
        if (end < 0)
            end = fileText.size();
        const QByteArrayView line = fileText.sliced(start, end - start);
        start = end + 1;
        // Blank and comment lines count too, so the number matches the file.
        ++number;
        const qsizetype hash = line.indexOf('#');
        // Trimming also drops the carriage return of CRLF files.
        const QByteArrayView entry = (hash < 0 ? line : line.first(hash)).trimmed();
        if (entry.isEmpty())
            continue;
        Range range;
        if (entry == "@LOCAL")
            list.m_localNetworks = true;
        else if (entry == "*")
            list.m_everyone = true;
        else if (parseEntry(entry, &range))
            list.m_ranges.push_back(range);
        else if (badLines)
            badLines->push_back({number, line.trimmed().toByteArray()});
    }
    return list;
}

bool AccessList::inFixedLocalRange(const QHostAddress &peer)
{
    return std::any_of(LocalRanges.begin(), LocalRanges.end(), [&peer](const FixedRange &range) {
        return peer.isInSubnet(QHostAddress(QLatin1String(range.network)), range.prefix);
    });
}

bool AccessList::admits(const QHostAddress &peer)
{
    // Comes before the null check, so this admits even a peer without an address.
    if (m_everyone)
        return true;
    const QHostAddress address = plainAddress(peer);
    if (address.isNull())
        return false;
    const auto inRange = [&address](const Range &range) {
        return address.isInSubnet(range.first, range.second);
    };
    if (std::any_of(m_ranges.begin(), m_ranges.end(), inRange))
        return true;
    // The machine's own subnets are asked last, only when no listed or fixed range matched.
    return m_localNetworks && (inFixedLocalRange(address) || m_ownSubnets->contains(address));
}
