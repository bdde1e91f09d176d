/*
 * Builds and reads IPP values in their wire encoding, and searches the groups and attributes that
 * hold them. A value's tag decides how its content is understood: plain values keep big-endian or
 * text bytes in `bytes`, while collections keep nested attributes in `members`. The factories set
 * tag and content together, and the readers check the tag first, giving zero, false or empty on a
 * mismatch. Lookups go from message to group to attribute and return pointers into the message,
 * null when nothing matches.
 */
#include "ipp/IppMessage.h"



namespace {
// Most significant byte first: 300 becomes 00 00 01 2C. The shifts work on the unsigned form, so a
// negative value keeps its two's complement bits, with -1 as four FF bytes.
void appendInt32(QByteArray &out, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    out.append(static_cast<char>(v >> 24));
    out.append(static_cast<char>(v >> 16));
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v));
}

// Bytes too short for the read give 0, which a caller cannot tell from a stored 0.
std::int32_t int32At(const QByteArray &bytes, qsizetype at)
{
    if (bytes.size() < at + 4)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16)
                                     | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

// Returns -1 when the two bytes are not there, as 0 is a valid length.
int uint16At(const QByteArray &bytes, qsizetype at)
{
    if (bytes.size() < at + 2)
        return -1;
    // Read as unsigned, or a byte from 0x80 on would be sign-extended and spoil the result.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return (p[0] << 8) | p[1];
}
} // namespace

IppValue IppValue::integer(std::int32_t value)
{
    IppValue v;
    v.tag = IppTag::Integer;
    appendInt32(v.bytes, value);
    return v;
}

IppValue IppValue::enumeration(std::int32_t value)
{
    // An enum has the same four bytes as an integer; the tag alone differs.
    IppValue v = integer(value);
    v.tag = IppTag::Enum;
    return v;
}

IppValue IppValue::boolean(bool value)
{
    IppValue v;
    v.tag = IppTag::Boolean;
    v.bytes.append(value ? '\1' : '\0');
    return v;
}

// The text is stored as given, with no check of its length or characters against the tag.
IppValue IppValue::string(IppTag tag, QByteArrayView text)
{
    IppValue v;
    v.tag = tag;
    v.bytes = text.toByteArray();
    return v;
}

IppValue IppValue::keyword(QByteArrayView text) { return string(IppTag::Keyword, text); }
IppValue IppValue::text(QByteArrayView text) { return string(IppTag::TextWithoutLanguage, text); }
IppValue IppValue::name(QByteArrayView text) { return string(IppTag::NameWithoutLanguage, text); }
IppValue IppValue::uri(QByteArrayView text) { return string(IppTag::Uri, text); }
IppValue IppValue::mimeType(QByteArrayView text) { return string(IppTag::MimeMediaType, text); }
IppValue IppValue::octets(QByteArrayView bytes) { return string(IppTag::OctetString, bytes); }

// Nine bytes: x at 0, y at 4 and the units at 8, the offsets the resolution readers use.
IppValue IppValue::resolution(std::int32_t x, std::int32_t y, std::int8_t units)
{
    IppValue v;
    v.tag = IppTag::Resolution;
    appendInt32(v.bytes, x);
    appendInt32(v.bytes, y);
    v.bytes.append(static_cast<char>(units));
    return v;
}

IppValue IppValue::range(std::int32_t lower, std::int32_t upper)
{
    IppValue v;
    v.tag = IppTag::RangeOfInteger;
    appendInt32(v.bytes, lower);
    appendInt32(v.bytes, upper);
    return v;
}

// RFC 2579 DateAndTime, in UTC.
IppValue IppValue::dateTime(const QDateTime &when)
{
    // Converted first, because the offset written at the end is fixed at +0:00.
    const QDateTime utc = when.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    IppValue v;
    v.tag = IppTag::DateTime;
    // The year takes two bytes, high byte first: 2025 is 07 E9.
    v.bytes.append(static_cast<char>(date.year() >> 8));
    v.bytes.append(static_cast<char>(date.year() & 0xFF));
    v.bytes.append(static_cast<char>(date.month()));
    v.bytes.append(static_cast<char>(date.day()));
    v.bytes.append(static_cast<char>(time.hour()));
    v.bytes.append(static_cast<char>(time.minute()));
    v.bytes.append(static_cast<char>(time.second()));
    // Tenths of a second, rounded down: 740 ms gives 7.
    v.bytes.append(static_cast<char>(time.msec() / 100));
    v.bytes.append('+');
    v.bytes.append('\0');
    v.bytes.append('\0');
    return v;
}

IppValue IppValue::collection(std::vector<IppAttribute> members)
{
    IppValue v;
    v.tag = IppTag::BeginCollection;
    v.members = std::move(members);
    return v;
}

IppValue IppValue::outOfBand(IppTag tag)
{
    IppValue v;
    v.tag = tag;
    return v;
}

std::int32_t IppValue::toInteger() const
{
    return tag == IppTag::Integer || tag == IppTag::Enum ? int32At(bytes, 0) : 0;
}

bool IppValue::toBoolean() const
{
    // Needs exactly one byte; any nonzero one counts as true.
    return tag == IppTag::Boolean && bytes.size() == 1 && bytes[0] != '\0';
}

QByteArray IppValue::toString() const
{
    // These values hold a two-byte language length, the language, a two-byte text length and the
    // text. For "en" and "Hi" the text length is at 4 and the text at 6, so 8 bytes are needed.
    // Both lengths are checked against the bytes present, and a value that falls short reads as
    // empty.
    if (tag == IppTag::TextWithLanguage || tag == IppTag::NameWithLanguage) {
        const int languageLength = uint16At(bytes, 0);
        if (languageLength < 0)
            return {};
        const int textLength = uint16At(bytes, 2 + languageLength);
        if (textLength < 0 || bytes.size() < 4 + languageLength + textLength)
            return {};
        return bytes.mid(4 + languageLength, textLength);
    }
    // Binary encodings are not text, so they read as empty rather than as raw bytes.
    if (isCollection() || tag == IppTag::Integer || tag == IppTag::Enum || tag == IppTag::Boolean
        || tag == IppTag::Resolution || tag == IppTag::RangeOfInteger || tag == IppTag::DateTime)
        return {};
    return bytes;
}

std::int32_t IppValue::resolutionX() const { return tag == IppTag::Resolution ? int32At(bytes, 0) : 0; }
std::int32_t IppValue::resolutionY() const { return tag == IppTag::Resolution ? int32At(bytes, 4) : 0; }
std::int8_t IppValue::resolutionUnits() const
{
    // Stricter than x and y, which only need their own four bytes to be present: units are read
    // only from a value of exactly nine.
    return tag == IppTag::Resolution && bytes.size() == 9 ? static_cast<std::int8_t>(bytes[8]) : 0;
}
std::int32_t IppValue::rangeLower() const { return tag == IppTag::RangeOfInteger ? int32At(bytes, 0) : 0; }
std::int32_t IppValue::rangeUpper() const { return tag == IppTag::RangeOfInteger ? int32At(bytes, 4) : 0; }

bool IppValue::operator==(const IppValue &other) const
{
    // The tag counts too: the same text as a keyword and as a name is not equal.
    return tag == other.tag && bytes == other.bytes && members == other.members;
}

IppAttribute::IppAttribute(QByteArray attributeName, IppValue value) : name(std::move(attributeName))
{
    values.push_back(std::move(value));
}

IppAttribute::IppAttribute(QByteArray attributeName, std::vector<IppValue> attributeValues)
    : name(std::move(attributeName)), values(std::move(attributeValues))
{
}

const IppValue &IppAttribute::first() const
{
    // Static, so the reference returned for an attribute without values stays valid after the
    // call.
    static const IppValue none;
    return values.empty() ? none : values.front();
}

// Names are compared byte for byte, case included, and the first match wins. Nested collections
// are not searched.
const IppAttribute *findMember(const IppValue &collection, QByteArrayView name)
{
    for (const IppAttribute &member : collection.members)
        if (member.name == name)
            return &member;
    return nullptr;
}

const IppAttribute *IppGroup::find(QByteArrayView name) const
{
    for (const IppAttribute &attribute : attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

// Does not look for an attribute of the same name: adding a name twice keeps both, and `find`
// returns the earlier one.
IppAttribute &IppGroup::add(QByteArray name, IppValue value)
{
    return attributes.emplace_back(std::move(name), std::move(value));
}

IppAttribute &IppGroup::add(QByteArray name, std::vector<IppValue> values)
{
    return attributes.emplace_back(std::move(name), std::move(values));
}

IppGroup &IppMessage::addGroup(IppTag tag)
{
    IppGroup &added = groups.emplace_back();
    added.tag = tag;
    return added;
}

// Gives the first group with the tag. Where a message repeats a tag, the later groups are reached
// only by walking `groups`, and `find` below does not see them either.
const IppGroup *IppMessage::group(IppTag tag) const
{
    for (const IppGroup &g : groups)
        if (g.tag == tag)
            return &g;
    return nullptr;
}

const IppAttribute *IppMessage::find(IppTag groupTag, QByteArrayView name) const
{
    // Null covers both cases, no such group and no such attribute in it.
    const IppGroup *g = group(groupTag);
    return g ? g->find(name) : nullptr;
}
