#pragma once
// The Windows spooler's status bits in the words the rest of the program
// uses: a printer's PRINTER_INFO_2 Status and Attributes, a job's JOB_INFO_1
// Status. Plain logic, the same on every platform, so it is tested anywhere.

#include "spool/PrinterState.h"
#include "spool/Spooler.h"

#include <cstdint>

// jobs: the printer's queued jobs (cJobs), which make an idle-looking
// printer "printing".
PrinterState PrinterStateFromWindows(std::uint32_t status, std::uint32_t attributes, std::uint32_t jobs);

// A job still in the queue; statusText is the job's pStatus, UTF-8.
SpoolerJobState JobStateFromWindows(std::uint32_t status, const QByteArray &statusText);
