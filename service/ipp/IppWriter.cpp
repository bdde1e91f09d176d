/*
 * Builds the encoding in one pass by appending to a single byte array. Values and collections call
 * each other, so nesting is followed as deep as the message goes. Tags and lengths are written as
 * given, without a check.
 */
#include "ipp/IppWriter.h"

namespace {
// High byte first, and only the low 16 bits are kept, so a length must fit: 300 goes out as 0x01
// 0x2C.
void put16(QByteArray &out, qsizetype value)
{
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

void putValue(QByteArray &out, const IppValue &value, QByteArrayView name);

void putMembers(QByteArray &out, const IppValue &collection)
{
    for (const IppAttribute &member : collection.members) {
        out.append(static_cast<char>(IppTag::MemberAttrName));
        // The member's name travels in the value field, so the name field stays empty.
        put16(out, 0);
        put16(out, member.name.size());
        out.append(member.name);
        for (const IppValue &value : member.values)
            putValue(out, value, {});
    }
    out.append(static_cast<char>(IppTag::EndCollection));
    put16(out, 0);
    put16(out, 0);
}

void putValue(QByteArray &out, const IppValue &value, QByteArrayView name)
{
    out.append(static_cast<char>(value.tag));
    put16(out, name.size());
    out.append(name.data(), name.size());
    put16(out, value.bytes.size());
    out.append(value.bytes);
    if (value.isCollection())
        putMembers(out, value);
}
} // namespace

QByteArray IppWriter::write(const IppMessage &message)
{
    QByteArray out;
    out.append(static_cast<char>(message.majorVersion));
    out.append(static_cast<char>(message.minorVersion));
    put16(out, message.code);
    const auto id = static_cast<std::uint32_t>(message.requestId);
    out.append(static_cast<char>(id >> 24));
    out.append(static_cast<char>(id >> 16));
    out.append(static_cast<char>(id >> 8));
    out.append(static_cast<char>(id));
    for (const IppGroup &group : message.groups) {
        out.append(static_cast<char>(group.tag));
        for (const IppAttribute &attribute : group.attributes) {
            // The name goes out with the first value, so an attribute without values leaves
            // nothing in the output, not even its name.
            bool first = true;
            for (const IppValue &value : attribute.values) {
                putValue(out, value, first ? QByteArrayView(attribute.name) : QByteArrayView());
                first = false;
            }
        }
    }
    out.append(static_cast<char>(IppTag::EndOfAttributes));
    return out;
}
