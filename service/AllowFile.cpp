#include "AllowFile.h"

#include "log/Log.h"
#include "log/Messages.h"

#include <QFile>
#include <QString>

#include <string>

namespace AllowFile {

namespace {

// UTF-16 or UTF-32 (code units of 2 or 4 bytes) as UTF-8; false when the
// bytes are not such text (a part of a unit, a lone surrogate, a character
// beyond U+10FFFF).
bool decodeWide(QByteArrayView bytes, int unit, bool bigEndian, QByteArray *text)
{
    if (bytes.size() % unit != 0)
        return false;
    std::u32string characters;
    characters.reserve(std::size_t(bytes.size() / unit));
    char32_t high = 0; // a UTF-16 high surrogate, waiting for its low one
    for (qsizetype at = 0; at < bytes.size(); at += unit) {
        char32_t c = 0;
        for (int i = 0; i < unit; ++i)
            c = (c << 8) | static_cast<unsigned char>(bytes[at + (bigEndian ? i : unit - 1 - i)]);
        const bool isHigh = c >= 0xD800 && c <= 0xDBFF;
        const bool isLow = c >= 0xDC00 && c <= 0xDFFF;
        if (high != 0) {
            if (!isLow)
                return false;
            c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
            high = 0;
        } else if (unit == 2 && isHigh) {
            high = c;
            continue;
        } else if (isHigh || isLow || c > 0x10FFFF) {
            return false;
        }
        characters.push_back(c);
    }
    if (high != 0)
        return false;
    *text = QString::fromUcs4(characters.data(), qsizetype(characters.size())).toUtf8();
    return true;
}

// The file's text to parse: as it is, without a UTF-8 byte-order mark, or
// decoded from UTF-16 or UTF-32 known by their mark (what editors and the
// shell on Windows write). Empty with the reason in *problem when it is not
// text.
QByteArray plainText(const QByteArray &file, QByteArray *problem)
{
    struct Mark
    {
        QByteArrayView bytes;
        const char *encoding;
        int unit;
        bool bigEndian;
    };
    // UTF-32LE before UTF-16LE: its mark begins with the other's.
    static const Mark marks[] = {
        {QByteArrayView("\xEF\xBB\xBF", 3), "UTF-8", 1, false},
        {QByteArrayView("\xFF\xFE\0\0", 4), "UTF-32LE", 4, false},
        {QByteArrayView("\0\0\xFE\xFF", 4), "UTF-32BE", 4, true},
        {QByteArrayView("\xFF\xFE", 2), "UTF-16LE", 2, false},
        {QByteArrayView("\xFE\xFF", 2), "UTF-16BE", 2, true},
    };
    QByteArray text = file;
    for (const Mark &mark : marks) {
        if (!file.startsWith(mark.bytes))
            continue;
        const QByteArrayView body = QByteArrayView(file).sliced(mark.bytes.size());
        // UTF-8 is read as bytes, as without the mark.
        if (mark.unit == 1) {
            text = body.toByteArray();
        } else if (!decodeWide(body, mark.unit, mark.bigEndian, &text)) {
            *problem = Msg::allowFileNotText(mark.encoding);
            return {};
        }
        break;
    }
    // UTF-16 or UTF-32 without its mark, or no text at all: read as bytes it
    // would be all bad lines, and so admit no one.
    if (text.contains('\0')) {
        *problem = Msg::allowFileHoldsNul();
        return {};
    }
    return text;
}

} // namespace

AccessInForce read()
{
    const QString name = QString::fromLatin1(Msg::AllowFile);
    if (!QFile::exists(name))
        return {AccessList(), Msg::accessLocalNetworks()};

    QFile file(name);
    QByteArray bytes;
    QByteArray problem;
    if (!file.open(QIODevice::ReadOnly))
        problem = file.errorString().toLocal8Bit();
    else if (file.size() > MaxSize)
        problem = "larger than " + QByteArray::number(MaxSize) + " bytes";
    else if (bytes = file.read(MaxSize + 1); file.error() != QFileDevice::NoError)
        problem = file.errorString().toLocal8Bit();
    const QByteArray text = problem.isEmpty() ? plainText(bytes, &problem) : QByteArray();
    if (!problem.isEmpty()) {
        WriteLog(Msg::allowFileUnreadable(problem), LogFile::Error);
        return {AccessList(), Msg::accessLocalNetworks()};
    }

    std::vector<AccessList::BadLine> badLines;
    AccessList list = AccessList::parse(text, &badLines);
    for (const AccessList::BadLine &bad : badLines)
        WriteLog(Msg::allowLineIgnored(bad.number, bad.text), LogFile::Error);
    const QByteArray description =
        Msg::accessFromFile(list.admitsEveryone(), list.admitsLocalNetworks(), list.rangeCount());
    return {std::move(list), description};
}

} // namespace AllowFile
