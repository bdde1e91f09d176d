#pragma once
// An IPP request or response in memory: the version, the operation or
// status code, the request id and the attribute groups in their order.
// Values keep the bytes of their encoding, so what is read is written back
// the same; the helpers below make and read the usual kinds.

#include "ipp/IppTags.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <cstdint>
#include <initializer_list>
#include <vector>

struct IppAttribute;

struct IppValue
{
    IppTag tag = IppTag::NoValue;
    QByteArray bytes;                  // the value as encoded; empty for a collection
    std::vector<IppAttribute> members; // a collection's member attributes

    static IppValue integer(std::int32_t value);
    static IppValue enumeration(std::int32_t value);
    static IppValue boolean(bool value);
    // Any of the character-string tags (keyword, uri, text, name, ...).
    static IppValue string(IppTag tag, QByteArrayView text);
    static IppValue keyword(QByteArrayView text);
    static IppValue text(QByteArrayView text);
    static IppValue name(QByteArrayView text);
    static IppValue uri(QByteArrayView text);
    static IppValue mimeType(QByteArrayView text);
    static IppValue octets(QByteArrayView bytes);
    // Dots per inch (units 3) unless told otherwise (4: per centimetre).
    static IppValue resolution(std::int32_t x, std::int32_t y, std::int8_t units = 3);
    static IppValue range(std::int32_t lower, std::int32_t upper);
    static IppValue dateTime(const QDateTime &when);
    static IppValue collection(std::vector<IppAttribute> members);
    static IppValue outOfBand(IppTag tag);

    // Integer and enum values; 0 for anything else.
    std::int32_t toInteger() const;
    bool toBoolean() const;
    // A character string; for the with-language forms, the text without
    // its language.
    QByteArray toString() const;
    // A resolution's parts (x, y, units) or a range's (lower, upper).
    std::int32_t resolutionX() const;
    std::int32_t resolutionY() const;
    std::int8_t resolutionUnits() const;
    std::int32_t rangeLower() const;
    std::int32_t rangeUpper() const;

    bool isCollection() const { return tag == IppTag::BeginCollection; }
    bool operator==(const IppValue &other) const;
};

struct IppAttribute
{
    QByteArray name;
    std::vector<IppValue> values;

    IppAttribute() = default;
    IppAttribute(QByteArray attributeName, IppValue value);
    IppAttribute(QByteArray attributeName, std::vector<IppValue> attributeValues);

    IppTag tag() const { return values.empty() ? IppTag::NoValue : values.front().tag; }
    const IppValue &first() const;
    bool operator==(const IppAttribute &other) const = default;
};

// A collection member by name; null when the collection has none.
const IppAttribute *findMember(const IppValue &collection, QByteArrayView name);

struct IppGroup
{
    IppTag tag = IppTag::OperationGroup;
    std::vector<IppAttribute> attributes;

    const IppAttribute *find(QByteArrayView name) const;
    IppAttribute &add(QByteArray name, IppValue value);
    IppAttribute &add(QByteArray name, std::vector<IppValue> values);
    bool operator==(const IppGroup &other) const = default;
};

struct IppMessage
{
    std::uint8_t majorVersion = 2;
    std::uint8_t minorVersion = 0;
    std::uint16_t code = 0; // the operation of a request, the status of a response
    std::int32_t requestId = 1;
    std::vector<IppGroup> groups;

    // Appends a group (a message may hold several of one kind, one per job).
    IppGroup &addGroup(IppTag tag);
    // The first group of that kind; null when there is none.
    const IppGroup *group(IppTag tag) const;
    // The attribute in the first group of that kind.
    const IppAttribute *find(IppTag group, QByteArrayView name) const;
    bool operator==(const IppMessage &other) const = default;
};
