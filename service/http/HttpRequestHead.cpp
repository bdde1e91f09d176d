/*
 * Answers questions about a parsed head by scanning its field list on every call, with no cache or
 * index. `header` folds repeated fields into one list value, `listElements` splits such a value,
 * and `listHas` looks for a token in the result; `keepAlive` and `expectsContinue` are built on
 * these.
 */
#include "http/HttpRequestHead.h"

bool HttpRequestHead::has(QByteArrayView name) const
{
    for (const auto &field : headers)
        if (QByteArrayView(field.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray HttpRequestHead::header(QByteArrayView name) const
{
    QByteArray value;
    bool first = true;
    for (const auto &field : headers) {
        if (QByteArrayView(field.first).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // A flag, not a test for an empty `value`: an empty first field followed by "5" must give
        // ", 5", so that the empty element still shows.
        if (!first)
            value += ", ";
        value += field.second;
        first = false;
    }
    return value;
}

bool HttpRequestHead::keepAlive() const
{
    const QByteArray connection = header("Connection");
    // HTTP/1.1 connections persist unless told to close; 1.0 ones must ask to persist, and "close"
    // wins if both are sent.
    if (minorVersion >= 1)
        return !listHas(connection, "close");
    return listHas(connection, "keep-alive") && !listHas(connection, "close");
}

bool HttpRequestHead::expectsContinue() const
{
    return listHas(header("Expect"), "100-continue");
}

QByteArrayList HttpRequestHead::listElements(QByteArrayView value)
{
    QByteArrayList elements;
    qsizetype from = 0;
    // `from` may equal the size, which yields a last empty element; the next step goes one past it
    // and ends the loop. "a, ,b" gives "a" and "b".
    while (from <= value.size()) {
        qsizetype comma = value.indexOf(',', from);
        if (comma < 0)
            comma = value.size();
        const QByteArrayView element = HttpRequestHead::trimmedBlanks(value.sliced(from, comma - from));
        if (!element.isEmpty())
            elements.append(element.toByteArray());
        from = comma + 1;
    }
    return elements;
}

bool HttpRequestHead::listHas(QByteArrayView value, QByteArrayView token)
{
    for (const QByteArray &element : listElements(value))
        if (QByteArrayView(element).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Spaces and tabs around a field value or a list element are not part of it.
QByteArrayView HttpRequestHead::trimmedBlanks(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}
