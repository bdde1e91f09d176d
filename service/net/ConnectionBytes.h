#pragma once
// What a connection's bytes are: a browser asking for the status page, or a
// print job. The one rule, used on the first bytes that arrive (to answer
// with the page) and on a whole job at its end (a request is never printed).

#include <QByteArrayView>

enum class ConnectionBytes { Request, Job };

// How many of the first bytes the rule looks at.
inline constexpr qsizetype ClassifiedPrefixLength = 4;

// At least 4 bytes beginning with "GET" in capitals are a request.
inline ConnectionBytes ClassifyConnectionBytes(QByteArrayView firstBytes)
{
    return firstBytes.size() >= ClassifiedPrefixLength && firstBytes.startsWith("GET")
        ? ConnectionBytes::Request
        : ConnectionBytes::Job;
}
