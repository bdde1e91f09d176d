#pragma once
// What a printer's driver says it can do (Qt Print Support's QPrinterInfo:
// on Windows the driver's own answers through the spooler), told as the
// capabilities an IPP printer is described from. Used where the program
// draws documents itself: the formats offered are those it draws.

#include "spool/PrinterCapabilities.h"

#include <QString>

// Not known when the system has no such printer. Holds the print support's
// lock while it asks.
PrinterCapabilities DriverCapabilities(const QString &printerName, const QList<QByteArray> &drawnFormats);
