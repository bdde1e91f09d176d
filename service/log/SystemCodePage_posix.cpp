#include "log/SystemCodePage.h"

#include <clocale>
#include <langinfo.h>

QByteArray SystemCharsetName()
{
    // The locale's character set as a web name. The process may not have
    // called setlocale() for LC_CTYPE yet, so ask with the user's settings.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    QByteArray codeset = loc ? QByteArray(nl_langinfo_l(CODESET, loc)) : QByteArray("UTF-8");
    if (loc)
        freelocale(loc);

    codeset = codeset.toLower();
    if (codeset == "utf-8" || codeset == "utf8")
        return "utf-8";
    if (codeset.startsWith("cp125"))
        return "windows-" + codeset.mid(2);
    if (codeset == "ansi_x3.4-1968")
        return "us-ascii";
    return codeset;
}
