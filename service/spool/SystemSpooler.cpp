/*
 * The platform is chosen at compile time, so only that platform's spooler header is included.
 */
#include "spool/SystemSpooler.h"

#ifdef Q_OS_WIN
#include "spool/WinSpooler.h"
#else
#include "spool/CupsSpooler.h"
#endif

std::unique_ptr<PrintSpooler> CreateSystemSpooler()
{
#ifdef Q_OS_WIN
    return std::make_unique<WinSpooler>();
#else
    return std::make_unique<CupsSpooler>();
#endif
}
