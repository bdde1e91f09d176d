#include "CommandLine.h"

#include <QLocale>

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
    // Upper-cased with the user's locale, as the system does it for its own
    // 8-bit texts.
    const QString upper = QLocale::system().toUpper(QString::fromLocal8Bit(commandText));
    Keywords k;
    k.stop = upper.contains(QLatin1String("STOP"));
    k.hide = upper.contains(QLatin1String("HIDE"));
    k.start = upper.contains(QLatin1String("START"));
    return k;
}
