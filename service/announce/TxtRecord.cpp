/*
 * Composes the instance name and the key=value strings that describe a printer's port to DNS-SD
 * clients. build fills a table of slots in record order, then empties slots by rank until wireSize
 * fits the limit; buildIpp appends its strings one after another. Both cut long values to a byte
 * budget through pair and cutUtf8. The functions work on their arguments alone and keep no state
 * between calls.
 */
#include "announce/TxtRecord.h"

#include "printer/IppPrinterDescription.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace TxtRecord {

namespace {

// At most max bytes of text, never ending inside a UTF-8 character.
QByteArray cutUtf8(QByteArrayView text, qsizetype max)
{
    if (text.size() <= max)
        return text.toByteArray();
    // text is longer than max here, so text[end] exists: it is the first byte left out, and a
    // continuation byte there means the cut would split a character. "aé" is 3 bytes; with max 2,
    // text[2] is a continuation byte, end goes back to 1 and "a" remains.
    qsizetype end = max;
    // Back off continuation bytes (10xxxxxx) to the start of their character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.first(end).toByteArray();
}

// The value of one of the keys in an IEEE 1284 device ID ("KEY:value;"),
// matched without regard to case; empty when absent.
QByteArray deviceIdValue(QByteArrayView deviceId, std::initializer_list<QByteArrayView> keys)
{
    // The order of the fields decides, not that of the keys: the first field matching any of them
    // wins, even when its value is empty.
    for (const QByteArray &field : deviceId.toByteArray().split(';')) {
        const qsizetype colon = field.indexOf(':');
        // Skips fields without a colon, such as the empty one after the last semicolon, and those
        // with nothing before it.
        if (colon <= 0)
            continue;
        // Only the device ID's key is put in upper case, so the wanted keys must be passed in
        // upper case.
        const QByteArray key = field.first(colon).trimmed().toUpper();
        for (QByteArrayView wanted : keys) {
            if (key == wanted)
                return field.sliced(colon + 1).trimmed();
        }
    }
    return {};
}

QByteArray pair(QByteArrayView key, QByteArrayView value)
{
    QByteArray out = key.toByteArray();
    out += '=';
    // The key and the equals sign count against the limit: "note=" takes 5 bytes and leaves 250
    // for the value.
    out += cutUtf8(value, MaxString - out.size());
    return out;
}

} // namespace

QByteArray instanceName(QByteArrayView printer, QByteArrayView computer)
{
    // The 4 bytes are the 3 of " @ " and at least one for the printer: the longest computer part
    // is 59 bytes, the tail then 62. A computer name of 10 bytes leaves 50 for the printer.
    const QByteArray tail = " @ " + cutUtf8(computer, MaxInstanceName - 4);
    return cutUtf8(printer, MaxInstanceName - tail.size()) + tail;
}

qsizetype wireSize(const QByteArrayList &strings)
{
    qsizetype size = 0;
    for (const QByteArray &s : strings)
        size += 1 + s.size();
    return size;
}

QByteArrayList build(const PrinterFacts &facts, QByteArrayView host, std::uint16_t port)
{
    struct Key
    {
        QByteArray text; // "key=value", empty when left out
        int dropRank;    // which goes first when the record is too long (0: never)
    };
    const QByteArray makeAndModel = facts.makeAndModel.trimmed();
    // The position in this table is the order in the record. The three empty slots are filled
    // below as keys[5] to keys[7], so an entry added or removed before them shifts those indices.
    std::array<Key, 10> keys{{
        {"txtvers=1", 0},
        {"qtotal=1", 0},
        {facts.location.trimmed().isEmpty() ? QByteArray() : pair("note", facts.location.trimmed()), 2},
        {makeAndModel.isEmpty() ? QByteArray() : pair("ty", makeAndModel), 0},
        // The parentheses close even when the model is cut.
        {makeAndModel.isEmpty() ? QByteArray()
                                : "product=(" + cutUtf8(makeAndModel, MaxString - 10) + ')', 5},
        {},
        {},
        {},
        {pair("adminurl", "http://" + host.toByteArray() + ':' + QByteArray::number(port) + '/'), 0},
        {"priority=" + QByteArray::number(Priority), 0},
    }};
    const QByteArray mfg = deviceIdValue(facts.deviceId, {"MFG", "MANUFACTURER"});
    const QByteArray mdl = deviceIdValue(facts.deviceId, {"MDL", "MODEL"});
    const QByteArray cmd = deviceIdValue(facts.deviceId, {"CMD", "COMMAND SET"});
    if (!mfg.isEmpty())
        keys[5] = {pair("usb_MFG", mfg), 4};
    if (!mdl.isEmpty())
        keys[6] = {pair("usb_MDL", mdl), 3};
    if (!cmd.isEmpty())
        keys[7] = {pair("usb_CMD", cmd), 1};

    const auto collect = [&keys] {
        QByteArrayList strings;
        for (const Key &k : keys) {
            if (!k.text.isEmpty())
                strings << k.text;
        }
        return strings;
    };
    QByteArrayList strings = collect();
    // The worst case is 1823 bytes: dropping usb_CMD gives 1567, note 1311, usb_MDL 1055, and the
    // loop stops there. The strings of rank 0 come to at most 543 bytes, so the record fits once
    // all ranks are gone.
    for (int rank = 1; wireSize(strings) > MaxRecord && rank <= 5; ++rank) {
        for (Key &k : keys) {
            if (k.dropRank == rank)
                k.text.clear();
        }
        strings = collect();
    }
    return strings;
}

QByteArrayList buildIpp(const PrinterFacts &facts, const PrinterCapabilities &capabilities, QByteArrayView uuid,
                        QByteArrayView host, std::uint16_t port)
{
    const QByteArray makeAndModel = facts.makeAndModel.trimmed();
    const QList<QByteArray> formats = IppPrinterDescription::offeredFormats(capabilities);
    QByteArrayList strings{"txtvers=1", "qtotal=1", "rp=ipp/print"};
    if (!makeAndModel.isEmpty()) {
        strings << pair("ty", makeAndModel);
        // "product=(" is 9 bytes and the closing parenthesis one, hence the 10 taken off the
        // limit.
        strings << "product=(" + cutUtf8(makeAndModel, MaxString - 10) + ')';
    }
    if (!facts.location.trimmed().isEmpty())
        strings << pair("note", facts.location.trimmed());
    strings << pair("adminurl", "http://" + host.toByteArray() + ':' + QByteArray::number(port) + '/');
    strings << pair("pdl", formats.join(','));
    if (formats.contains("image/urf"))
        strings << pair("URF", IppPrinterDescription::urfKeywords(capabilities));
    QByteArray bareUuid = uuid.toByteArray();
    // The prefix is 9 characters long; a UUID passed without it stays as it is.
    if (bareUuid.startsWith("urn:uuid:"))
        bareUuid.remove(0, 9);
    strings << pair("UUID", bareUuid);
    strings << QByteArray(capabilities.color ? "Color=T" : "Color=F");
    strings << QByteArray(capabilities.sides.contains("two-sided-long-edge") ? "Duplex=T" : "Duplex=F");
    strings << "kind=document";
    strings << "priority=" + QByteArray::number(Priority);
    return strings;
}

} // namespace TxtRecord
