#pragma once

#include "spool/Spooler.h"

#include <QByteArrayView>
#include <cstdint>

class JobStore;

// Hands one whole job to the named printer as a one-page "RAW" document
// named "Vellomar". A failing step is written to the error log, each begun
// step is ended in reverse order, and false is returned.
// cancel, set from another thread, makes the steps give up early.
bool PrintRaw(PrintSpooler &spooler, QByteArrayView printerName, const char *job,
              std::uint64_t count, QByteArrayView client,
              const JobCancel &cancel = JobCancel::never());

// The same for a job kept partly in a file: it is written piece by piece,
// so that no job-sized block of memory is needed. A printed job's number at
// the spooler goes to spoolerJobId, where given.
bool PrintRaw(PrintSpooler &spooler, QByteArrayView printerName, const JobStore &job,
              QByteArrayView client, const JobCancel &cancel = JobCancel::never(),
              int *spoolerJobId = nullptr);

// The same steps for a document the spooler is told the type, name and
// options of (info.size is the job's); the raw steps above are this with
// "RAW" and no type.
bool PrintDocument(PrintSpooler &spooler, QByteArrayView printerName, const JobStore &job,
                   DocumentInfo info, QByteArrayView client, const JobCancel &cancel = JobCancel::never(),
                   int *spoolerJobId = nullptr);
