#pragma once

#include "job/DocumentFeed.h"
#include "spool/Spooler.h"

#include <QByteArrayView>
#include <chrono>
#include <cstdint>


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
// options of, while it is still arriving (the raw steps above are these with
// "RAW" and no type): passed on as it comes,
// finished at the spooler once it ends whole. One cut short (or silent for
// FeedStall) is given up there, so nothing of it prints: cancel is set, the
// document never ended, and one error line says how far it came. `keep`
// says whether the feed keeps the whole document for a copy afterwards.
inline constexpr std::chrono::minutes FeedStall{5};
bool PrintDocumentAsItComes(PrintSpooler &spooler, QByteArrayView printerName, DocumentFeed &feed,
                            DocumentFeed::Keep keep, DocumentInfo info, QByteArrayView client, JobCancel &cancel,
                            int *spoolerJobId);
