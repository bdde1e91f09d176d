#pragma once
// The print spooler on CUPS, through libcups' destination API.

#include "Spooler.h"

#include <QByteArray>

#include <map>
#include <memory>

struct CupsSession;

class CupsSpooler : public PrintSpooler
{
public:
    CupsSpooler();
    ~CupsSpooler() override;

    QList<QByteArray> installedPrinters() override;
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name) override;

private:
    // Per printer: the connection to the scheduler and the printer's details,
    // kept from one job to the next while they are in use.
    std::map<QByteArray, std::shared_ptr<CupsSession>> m_sessions;
};
