#pragma once
// The print spooler on CUPS, through libcups' destination API.

#include "Spooler.h"

class CupsSpooler : public PrintSpooler
{
public:
    QList<QByteArray> installedPrinters() override;
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name) override;
};
