#include "CommandLine.h"

QByteArray CommandText(int argc, char **argv)
{
    QByteArray text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

Keywords FindKeywords(const QByteArray &commandText)
{
    // ASCII case folding only: a locale's own rules would turn "hide" into
    // "HİDE" under a Turkish locale, and the keywords are plain ASCII.
    const QByteArray upper = commandText.toUpper();
    Keywords k;
    k.stop = upper.contains("STOP");
    k.hide = upper.contains("HIDE");
    k.start = upper.contains("START");
    return k;
}
