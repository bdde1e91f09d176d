#pragma once
// A request's first line and header fields, as the client sent them: what
// HttpHeadReader makes of a head, and what framing and answering ask.

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QPair>

struct HttpRequestHead
{
    QByteArray method;
    QByteArray target;
    int minorVersion = 1; // the x of HTTP/1.x
    // In the order sent, names as spelt, values without surrounding blanks.
    QList<QPair<QByteArray, QByteArray>> headers;

    // Whether a field of that name (any case) was sent, even empty.
    bool has(QByteArrayView name) const;
    // The field's value, the values of a repeated field joined by ", " (the
    // same list to HTTP); empty when absent.
    QByteArray header(QByteArrayView name) const;
    // Whether the connection stays open after the answer.
    bool keepAlive() const;
    // The value without the spaces and tabs around it.
    static QByteArrayView trimmedBlanks(QByteArrayView value);
    // Whether the client waits for "100 Continue" before sending its body.
    bool expectsContinue() const;

    // The elements of a comma-separated field value, blanks around them
    // trimmed and empty ones dropped.
    static QByteArrayList listElements(QByteArrayView value);
    // Whether the list value holds the token, in any case.
    static bool listHas(QByteArrayView value, QByteArrayView token);
};
