#pragma once
// The name, as used in HTTP and HTML, of the 8-bit code page that texts of
// this system (printer names, the table) are in.

#include <QByteArray>

// "utf-8" on a UTF-8 system, "windows-1251" where that is the ANSI code page.
QByteArray SystemCharsetName();
