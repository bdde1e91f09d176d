#include "log/SystemCodePage.h"

#include <windows.h>

QByteArray SystemCharsetName()
{
    // The ANSI code page's name as registered for the web; the same names
    // the locale's codeset gives on other systems.
    const UINT page = GetACP();
    switch (page) {
    case CP_UTF8:
        return "utf-8";
    case 20127:
        return "us-ascii";
    case 932:
        return "shift_jis";
    case 936:
        return "gbk";
    case 949:
        return "euc-kr";
    case 950:
        return "big5";
    case 20866:
        return "koi8-r";
    case 21866:
        return "koi8-u";
    default:
        break;
    }
    if (page >= 28591 && page <= 28606)
        return "iso-8859-" + QByteArray::number(page - 28590);
    // 874 and 1250 to 1258 are registered under these names.
    return "windows-" + QByteArray::number(page);
}
