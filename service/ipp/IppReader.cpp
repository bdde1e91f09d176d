/*
 * Decodes a message in one forward pass: a cursor hands out numbers and byte strings, and the
 * reader sorts them into groups, attributes, values and nested collections. Each read is checked
 * against the size limit and the bytes at hand before the cursor moves. A failed check leaves the
 * nested calls as an exception, which the public entry point turns into a status. No state
 * survives between calls, so when bytes are missing the next call parses again from the first
 * byte.
 */
#include "ipp/IppReader.h"

namespace {

// Thrown inside the reader only: the bytes end early, or break a rule.
struct OutOfBytes
{
};
// Ends the parse for good: unlike OutOfBytes, more input would not help.
struct Refused
{
    IppReader::Status status;
    QByteArray problem;
};

class Cursor
{
public:
    Cursor(QByteArrayView bytes, const IppLimits &limits) : m_bytes(bytes), m_limits(limits) {}

    qsizetype at() const { return m_at; }

    std::uint8_t byte()
    {
        need(1);
        return static_cast<std::uint8_t>(m_bytes[m_at++]);
    }
    int uint16()
    {
        need(2);
        // Unsigned bytes, or one from 0x80 up could turn negative and spoil the result; 0x01 0x2C
        // gives 300.
        const auto *p = reinterpret_cast<const unsigned char *>(m_bytes.data()) + m_at;
        m_at += 2;
        return (p[0] << 8) | p[1];
    }
    std::int32_t int32()
    {
        // Two statements, since the operands of | have no set order and the high half must be read
        // first.
        const int high = uint16();
        const int low = uint16();
        return static_cast<std::int32_t>((std::uint32_t(high) << 16) | std::uint32_t(low));
    }
    QByteArray take(int count)
    {
        need(count);
        QByteArray taken(m_bytes.data() + m_at, count);
        m_at += count;
        return taken;
    }
    std::uint8_t peek()
    {
        need(1);
        return static_cast<std::uint8_t>(m_bytes[m_at]);
    }

private:
    void need(qsizetype count)
    {
        // The limit comes first, so a value that would run past it is refused without waiting for
        // its bytes. With a limit of 65536, taking 10 bytes at 65530 is TooLarge even if they have
        // not arrived.
        if (m_at + count > m_limits.maxSize)
            throw Refused{IppReader::Status::TooLarge, "the attributes exceed the size limit"};
        if (m_at + count > m_bytes.size())
            throw OutOfBytes{};
    }

    QByteArrayView m_bytes;
    const IppLimits &m_limits;
    qsizetype m_at = 0;
};

[[noreturn]] void malformed(const char *problem)
{
    throw Refused{IppReader::Status::Malformed, problem};
}

// Checks a value's bytes against the form its tag prescribes.
void checkValue(IppTag tag, const QByteArray &bytes)
{
    const auto fixed = [&](qsizetype size) {
        if (bytes.size() != size)
            malformed("a value has the wrong length for its type");
    };
    switch (tag) {
    case IppTag::Integer:
    case IppTag::Enum:
        fixed(4);
        break;
    case IppTag::Boolean:
        fixed(1);
        if (bytes[0] != '\0' && bytes[0] != '\1')
            malformed("a boolean is neither true nor false");
        break;
    case IppTag::DateTime:
        fixed(11);
        break;
    case IppTag::Resolution:
        fixed(9);
        break;
    case IppTag::RangeOfInteger:
        fixed(8);
        break;
    case IppTag::TextWithLanguage:
    case IppTag::NameWithLanguage: {
        // language length, language, text length, text: exactly the value.
        if (bytes.size() < 4)
            malformed("a value with language is too short");
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
        const int languageLength = (p[0] << 8) | p[1];
        // Checked before the text length is read, because that lies behind the language. For "en"
        // and "Hi" the value has 8 bytes: 2 + 2 + 2 fits, the text length is read at offset 4, and
        // 4 + 2 + 2 matches.
        if (2 + languageLength + 2 > bytes.size())
            malformed("a value with language is too short");
        const int textLength = (p[2 + languageLength] << 8) | p[3 + languageLength];
        if (4 + languageLength + textLength != bytes.size())
            malformed("a value with language has inconsistent lengths");
        break;
    }
    default:
        break;
    }
}

class Reader
{
public:
    Reader(QByteArrayView bytes, const IppLimits &limits) : m_in(bytes, limits), m_limits(limits) {}

    IppReader::Result run()
    {
        IppReader::Result result;
        IppMessage &message = result.message;
        message.majorVersion = m_in.byte();
        message.minorVersion = m_in.byte();
        message.code = static_cast<std::uint16_t>(m_in.uint16());
        message.requestId = m_in.int32();
        IppGroup *group = nullptr;
        IppAttribute *attribute = nullptr;
        for (;;) {
            const std::uint8_t tag = m_in.byte();
            // The end tag is itself below 0x10, so it must be caught before the delimiter test,
            // which would open a group for it.
            if (tag == static_cast<std::uint8_t>(IppTag::EndOfAttributes))
                break;
            if (isDelimiterTag(tag)) {
                if (tag == 0)
                    malformed("a group tag of zero");
                group = &message.addGroup(static_cast<IppTag>(tag));
                // An additional value must not join the last attribute of the group before.
                attribute = nullptr;
                continue;
            }
            if (!group)
                malformed("a value outside any group");
            const int nameLength = m_in.uint16();
            // An empty name means one more value for the current attribute: the values "a" and "b"
            // arrive as a named entry, then a nameless one.
            if (nameLength == 0) {
                if (!attribute)
                    malformed("an additional value without an attribute");
                addValue(*attribute, readValue(tag, 0));
                continue;
            }
            if (nameLength > m_limits.maxNameLength)
                throw Refused{IppReader::Status::TooLarge, "an attribute name exceeds the limit"};
            countAttribute();
            QByteArray name = m_in.take(nameLength);
            // The pointer is set anew for each attribute, as growing the vector may move the
            // earlier ones.
            attribute = &group->attributes.emplace_back();
            attribute->name = std::move(name);
            addValue(*attribute, readValue(tag, 0));
        }
        result.status = IppReader::Status::Complete;
        result.consumed = m_in.at();
        return result;
    }

private:
    void countAttribute()
    {
        // Counts over the whole message, members at every depth included; with a limit of 1000 the
        // 1001st is refused.
        if (++m_attributes > m_limits.maxAttributes)
            throw Refused{IppReader::Status::TooLarge, "too many attributes"};
    }

    void addValue(IppAttribute &attribute, IppValue value)
    {
        if (static_cast<int>(attribute.values.size()) >= m_limits.maxValues)
            throw Refused{IppReader::Status::TooLarge, "too many values in one attribute"};
        attribute.values.push_back(std::move(value));
    }

    // The value after a tag and its name: its length and bytes, and for a
    // collection everything up to its end.
    IppValue readValue(std::uint8_t tag, int depth)
    {
        if (tag == static_cast<std::uint8_t>(IppTag::Extension))
            malformed("an extension tag");
        // readMembers() handles both tags itself before it calls here, so they get this far only
        // at the top level.
        if (tag == static_cast<std::uint8_t>(IppTag::EndCollection)
            || tag == static_cast<std::uint8_t>(IppTag::MemberAttrName))
            malformed("a collection tag outside a collection");
        const int length = m_in.uint16();
        if (length > 0x7FFF)
            malformed("a value length beyond 32767");
        IppValue value;
        value.tag = static_cast<IppTag>(tag);
        value.bytes = m_in.take(length);
        // The outermost collection is read at depth 1, so a maxDepth of 8 allows eight levels and
        // refuses the ninth; this also bounds the recursion.
        if (value.tag == IppTag::BeginCollection)
            readMembers(value, depth + 1);
        else
            checkValue(value.tag, value.bytes);
        return value;
    }

    // Member names arrive as entries of their own: a MemberAttrName entry opens a member, and the
    // entries after it are its values until the next name or the end. A collection may be empty,
    // but a member needs at least one value.
    void readMembers(IppValue &collection, int depth)
    {
        if (depth > m_limits.maxDepth)
            throw Refused{IppReader::Status::TooLarge, "collections nested too deep"};
        // Kept: a collection's own value bytes are normally empty.
        IppAttribute *member = nullptr;
        for (;;) {
            const std::uint8_t tag = m_in.byte();
            if (isDelimiterTag(tag))
                malformed("a group ends inside a collection");
            if (m_in.uint16() != 0)
                malformed("a named value inside a collection");
            if (tag == static_cast<std::uint8_t>(IppTag::EndCollection)) {
                if (m_in.uint16() != 0)
                    malformed("the end of a collection carries a value");
                // The last member has no following name to trigger this check, so the end tag does
                // it.
                if (member && member->values.empty())
                    malformed("a collection member without a value");
                return;
            }
            if (tag == static_cast<std::uint8_t>(IppTag::MemberAttrName)) {
                if (member && member->values.empty())
                    malformed("a collection member without a value");
                const int length = m_in.uint16();
                if (length == 0)
                    malformed("a collection member without a name");
                if (length > m_limits.maxNameLength)
                    throw Refused{IppReader::Status::TooLarge, "a member name exceeds the limit"};
                countAttribute();
                member = &collection.members.emplace_back();
                member->name = m_in.take(length);
                continue;
            }
            if (!member)
                malformed("a collection value before its member name");
            // A nested collection fills its own value, so the member pointer stays valid while it
            // is read.
            addValue(*member, readValue(tag, depth));
        }
    }

    Cursor m_in;
    const IppLimits &m_limits;
    int m_attributes = 0;
};

} // namespace

IppReader::Result IppReader::read(QByteArrayView bytes, const IppLimits &limits)
{
    try {
        return Reader(bytes, limits).run();
    } catch (const OutOfBytes &) {
        // The default result is NeedMore with an empty message and nothing consumed; what was
        // parsed so far is dropped.
        return {};
    } catch (const Refused &refused) {
        Result result;
        result.status = refused.status;
        result.problem = refused.problem;
        return result;
    }
}
