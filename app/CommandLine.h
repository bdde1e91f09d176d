#pragma once
// The command line: its argument text and the keywords found in it.

#include <QByteArray>
#include <QString>

struct Keywords
{
    bool stop = false;
    bool hide = false;
    bool start = false;
};

// Everything after the program's own name, the arguments joined by blanks.
QByteArray CommandText(int argc, char **argv);

// The keywords as substrings of the text upper-cased in ASCII, whatever the
// locale: "/stop", "-Stop" and
// "C:\Stopwatch" all hold STOP, "RESTART" holds START.
Keywords FindKeywords(const QByteArray &commandText);
