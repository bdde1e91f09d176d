/*
 * Turns names, counts and reasons into finished byte strings for the logs, standard error, the
 * windows and the tray. The functions keep no state and write nothing themselves; the caller gets
 * a QByteArray of its own and decides where it goes. Variable parts arrive as views and are
 * usually glued by join, which copies them, so a result does not depend on its arguments staying
 * alive. Bytes pass through as given, except in allowLineIgnored and identify, which reshape
 * outside input. Some functions feed others: jobResult gives its word to jobOutcomeResult and
 * trayLastJob, and unhandledException its prefix to spoolerDidNotReturn.
 */
#include "log/Messages.h"

#include <QByteArrayList>

#include <algorithm>

namespace Msg {

namespace {
// Walks the pieces twice, first to add up their sizes and then to append, so the result is
// allocated once. The pieces are only views: a QByteArray::number(...) written inside the braces
// lives until the full expression with the call ends, which is long enough because the bytes are
// copied here. Such a list must not be stored and joined later. An empty view adds nothing, and
// callers use that for optional parts.
QByteArray join(std::initializer_list<QByteArrayView> pieces)
{
    QByteArray out;
    qsizetype size = 0;
    for (QByteArrayView p : pieces)
        size += p.size();
    out.reserve(size);
    for (QByteArrayView p : pieces)
        out.append(p);
    return out;
}
} // namespace

// The blanks and dashes at both ends are part of the logged text; this one ends with a blank, the
// stop line does not.
QByteArray startService() { return " ------ Start service ------ "; }
QByteArray stopService() { return " ------ Stop service ------"; }

QByteArray cancelRefused(QByteArrayView printer, int spoolerJobId)
{
    return join({"Cancel of SpoolerJob=", QByteArray::number(spoolerJobId), " at printer ", printer,
                 " did not go through"});
}

QByteArray documentNotDrawn(QByteArrayView printer, QByteArrayView document, QByteArrayView reason)
{
    return join({"The document \"", document, "\" for ", printer, " was not printed: ", reason});
}

QByteArray documentCutAtSpooler(QByteArrayView client, QByteArrayView printer, std::uint64_t received)
{
    return join({client, " - the document for ", printer, " ended early after ", QByteArray::number(received),
                 " bytes; its job at the spooler is given up"});
}

QByteArray getFrom(QByteArrayView client) { return join({"GET from ", client}); }

// An empty format is logged as application/octet-stream, so the Format field is never blank. Both
// branches of the choice are views, so no copy of the format is made before join.
QByteArray ippJob(int ippJobId, QByteArrayView format, QByteArrayView client, std::int64_t port,
                  QByteArrayView printer)
{
    return join({"IppJob=", QByteArray::number(ippJobId), ", Format=",
                 format.isEmpty() ? QByteArrayView("application/octet-stream") : format, ", Client=", client,
                 ", Service=", QByteArray::number(port), ", Printer=", printer});
}

// With client C, port 9100, printer P and 512 bytes this gives "Client: C, Service: 9100,
// Printer: P, JobSize: 512". The two blanks before "Printer" belong to JobPrinterPiece. As the
// line is read back by its pieces, change the wording in those constants and not here.
QByteArray clientJob(QByteArrayView client, std::int64_t port, QByteArrayView printer,
                     std::uint64_t jobSize)
{
    return join({JobClientPiece, client, JobServicePiece, QByteArray::number(port), JobPrinterPiece,
                 printer, JobSizePiece, QByteArray::number(jobSize)});
}

// Gives "Client=C, PrintRezult=1" for a printed job and 0 at the end for a failed one. The
// spelling is that of ResultPiece, which is also used for reading, so logs already written depend
// on it.
QByteArray printResult(QByteArrayView client, bool result)
{
    return join({ResultClientPiece, client, ResultPiece, result ? "1" : "0"});
}

// The order of the fields is fixed by the order of the pieces here. handedOver is put in as text,
// unparsed, so the caller must pass the time in the form the job's "Client:" line shows.
QByteArray jobOutcome(int spoolerJobId, QByteArrayView printer, QByteArrayView client,
                      std::int64_t port, QByteArrayView handedOver, QByteArrayView outcome,
                      QByteArrayView reason)
{
    QByteArray line = join({OutcomeJobPiece, QByteArray::number(spoolerJobId), OutcomePrinterPiece, printer,
                            OutcomeClientPiece, client, OutcomeServicePiece, QByteArray::number(port),
                            OutcomeTimePiece, handedOver, OutcomePiece, outcome});
    // The brackets come only with a reason: "Outcome=aborted (REASONS)", but plain
    // "Outcome=completed" when it is empty, without an empty pair.
    if (!reason.isEmpty())
        line += join({" (", reason, ")"});
    return line;
}

QByteArray errStart(QByteArrayView printer, QByteArrayView portText)
{
    return join({"Err start printer=", printer, " on port=", portText});
}

// The client leads and the piece follows at once, as in the six functions after it.
// OpenPrinterFailedPiece ends in a blank because the printer's name comes next: "C -
// OpenPrinter=FALSE P". The others end with their piece.
QByteArray openPrinterFailed(QByteArrayView client, QByteArrayView printer)
{
    return join({client, OpenPrinterFailedPiece, printer});
}
QByteArray startDocFailed(QByteArrayView client) { return join({client, StartDocFailedPiece}); }
QByteArray startPageFailed(QByteArrayView client) { return join({client, StartPageFailedPiece}); }
QByteArray writeFailed(QByteArrayView client) { return join({client, WriteFailedPiece}); }
QByteArray endPageFailed(QByteArrayView client) { return join({client, EndPageFailedPiece}); }
QByteArray endDocFailed(QByteArrayView client) { return join({client, EndDocFailedPiece}); }
QByteArray byteCountMismatch(QByteArrayView client) { return join({client, ByteCountMismatchPiece}); }

QByteArray jobNotKept(QByteArrayView client, QByteArrayView reason)
{
    return join({client, JobNotKeptPiece, reason});
}

// Extends the shorter overload's line instead of repeating its wording, so both begin alike and
// the piece stays in one place. The inner result is a temporary that lives until the outer join
// has copied it.
QByteArray jobNotKept(QByteArrayView client, QByteArrayView reason, std::int64_t port,
                      QByteArrayView printer, std::uint64_t received)
{
    return join({jobNotKept(client, reason), ", Port: ", QByteArray::number(port), ", Printer: ", printer,
                 ", Received: ", QByteArray::number(received)});
}

// Borrows JobSizePiece from the job log's "Client:" line, so changing that piece changes this
// error-log line too: "C - Cancelled at stop, Printer: P, JobSize: 512".
QByteArray jobCancelledAtStop(QByteArrayView client, QByteArrayView printer, std::uint64_t jobSize)
{
    return join({client, CancelledAtStopPiece, printer, JobSizePiece, QByteArray::number(jobSize)});
}

QByteArray unhandledException(QByteArrayView message) { return join({"MuEx::", message}); }

QByteArray cannotOpenFile(QByteArrayView fileName) { return join({"Cannot open file ", fileName}); }
QByteArray cannotCreateFile(QByteArrayView fileName) { return join({"Cannot create file ", fileName}); }
QByteArray streamWriteError() { return "Stream write error"; }
QByteArray equalsSignInName() { return "Key may not contain equals sign (\"=\")"; }
QByteArray outOfMemory() { return "Out of memory"; }

QByteArray sideFileMissing(QByteArrayView fileName, QByteArrayView foldersLookedIn)
{
    return join({"The file ", fileName, " was not found. Looked in: ", foldersLookedIn});
}

QByteArray noPrivateFolder()
{
    return "Cannot start: the instance lock needs a folder that only this user may enter"
           " (XDG_RUNTIME_DIR, or vellomar-<user id> in the temporary folder, owned by this"
           " user with mode 0700), and none could be had";
}

// The log's name is spelled out in this text and in tableNotSavedAtClose, not taken from
// ErrorLogFile; if that constant changes, both texts have to be changed by hand.
QByteArray nothingServed()
{
    return "No port of the table could be opened; nothing is served (see VellomarERR.log)";
}

QByteArray droppedAtStop(QByteArrayView client, std::int64_t port, QByteArrayView printer,
                         std::uint64_t received)
{
    return join({client, " - Dropped at stop while receiving, Port: ", QByteArray::number(port),
                 ", Printer: ", printer, ", Received: ", QByteArray::number(received)});
}

QByteArray droppedForRoom(QByteArrayView client, std::int64_t port, QByteArrayView printer,
                          std::uint64_t received)
{
    return join({client, " - Dropped to make room for other addresses, Port: ",
                 QByteArray::number(port), ", Printer: ", printer, ", Received: ",
                 QByteArray::number(received)});
}

QByteArray endedIdle(QByteArrayView client, std::int64_t port, std::int64_t idleSeconds)
{
    return join({client, " - Connection ended after ", QByteArray::number(idleSeconds),
                 " s without data, Port: ", QByteArray::number(port),
                 "; the bytes so far are the job"});
}

// Begins in lower case and has no full stop because it reads as the reason at the end of another
// line: "C - Job could not be kept: too little free space in the temporary folder".
QByteArray temporaryFolderShort()
{
    return "too little free space in the temporary folder";
}

// Goes through unhandledException, so the line carries the same "MuEx::" prefix as a reported
// exception.
QByteArray spoolerDidNotReturn()
{
    return unhandledException("The spooler did not return; ending the process");
}

// The verdict comes last, after the reason: "Printer: P, job 7: the scheduler's answer to the
// document was lost; WHY: taken".
QByteArray answerLost(QByteArrayView printer, int jobId, QByteArrayView why, bool taken)
{
    return join({"Printer: ", printer, ", job ", QByteArray::number(jobId),
                 ": the scheduler's answer to the document was lost; ", why, taken ? ": taken" : ": not taken"});
}

QByteArray printerLineNotStarted(QByteArrayView client, QByteArrayView printer, QByteArrayView reason)
{
    return join({client, LineNotStartedPiece, printer, ": ", reason});
}

QByteArray controlChannelTaken()
{
    return "The control channel could not be opened (its name is held by another process):"
           " this instance serves, but a start with STOP cannot reach it";
}

QByteArray stopRefused()
{
    return "STOP: the running instance refused to close; it still runs";
}

// Differs from stopNotAnswered in what was waited for: here the end of the running instance, there
// its answer. Both say that it still runs, so they fit only where that holds.
QByteArray stopTimedOut(int seconds)
{
    return "STOP: the running instance did not end within " + QByteArray::number(seconds)
        + " s; it still runs";
}

QByteArray stopNotAnswered(int seconds)
{
    return "STOP: the running instance did not answer within " + QByteArray::number(seconds)
        + " s; it still runs";
}

QByteArray stopWrongOwner()
{
    return "STOP: the control channel is not this user's; nothing was stopped";
}

QByteArray tableNotSavedAtClose(QByteArrayView fileName)
{
    return "The table could not be saved to " + fileName.toByteArray()
        + " (see VellomarERR.log).\nThe window stays open and the service goes on; make the"
          " file writable, then close again.";
}

QByteArray logNotWritten(QByteArrayView logFile, QByteArrayView reason)
{
    return join({"Cannot write ", logFile, ": ", reason});
}

QByteArray lineNotLogged(QByteArrayView logFile, QByteArrayView line)
{
    return join({logFile, ": ", line});
}

// The lines are parted by CR LF, unlike the plain line feeds in tableNotSavedAtClose and
// trayTooltip.
QByteArray deleteQuestion(QByteArrayView printer, QByteArrayView portText)
{
    return join({"Delete record ?\r\nPrinter name: ", printer, "\r\nPort: ", portText});
}

QByteArray printerNameOutsideCodePage(QByteArrayView shownName, QByteArrayView codePage)
{
    return join({"Printer ", shownName, " left out: its name cannot be written in the code page ",
                 codePage, " of ", SettingsFile});
}

QByteArray refused(QByteArrayView client, std::int64_t port)
{
    return join({client, " - Refused, Port: ", QByteArray::number(port),
                 ": not allowed to print here (see ", AllowFile, ")"});
}

QByteArray refusedNotLogged(std::int64_t count)
{
    return join({"Refused ", QByteArray::number(count),
                 " more clients within the minute, without a line each: not allowed to print here (see ",
                 AllowFile, ")"});
}

// The cut to 80 bytes comes before the replacement, so at most 80 bytes of the line are shown
// however long it is. Taking the smaller of size and 80 keeps first() within the view, since it
// must not be asked for more bytes than there are.
QByteArray allowLineIgnored(int lineNumber, QByteArrayView line)
{
    // The line is outside input: shown printable and short.
    QByteArray shown = line.first(std::min<qsizetype>(line.size(), 80)).toByteArray();
    // Works byte by byte: a tab becomes one question mark, and a two-byte UTF-8 letter becomes
    // two. Control bytes such as CR and LF are replaced as well, so the shown part cannot break
    // the log line in two. The cast compares byte values the same way whether char is signed or
    // not.
    for (char &c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    }
    return join({AllowFile, " line ", QByteArray::number(lineNumber),
                 " cannot be read and is ignored: ", shown});
}

QByteArray allowFileUnreadable(QByteArrayView reason)
{
    return join({AllowFile, " cannot be read (", reason, "); only the local networks may print"});
}

// Meant to stand inside the brackets of allowFileUnreadable: "Vellomar.allow cannot be read
// (marked as UTF-16 but not UTF-16 text); only the local networks may print".
QByteArray allowFileNotText(QByteArrayView encoding)
{
    return join({"marked as ", encoding, " but not ", encoding, " text"});
}

QByteArray allowFileHoldsNul()
{
    return "it holds NUL characters; UTF-16 and UTF-32 are read only with their byte-order mark";
}

QByteArray accessLocalNetworks()
{
    return "Who may print: the local networks";
}

// everyone outranks the other two arguments, which are then not looked at. Otherwise the parts
// that apply are collected and joined: local networks with 2 ranges give "the local networks and 2
// ranges", a single range alone gives "1 range".
QByteArray accessFromFile(bool everyone, bool localNetworks, std::size_t ranges)
{
    if (everyone)
        return join({"Who may print: everyone (", AllowFile, ")"});
    QByteArrayList parts;
    if (localNetworks)
        parts << "the local networks";
    if (ranges > 0)
        parts << QByteArray::number(qulonglong(ranges)) + (ranges == 1 ? " range" : " ranges");
    // A file that admits nobody is said outright; without this the text would have nothing between
    // the colon and the file's name.
    if (parts.isEmpty())
        parts << "no one";
    return join({"Who may print: ", parts.join(" and "), " (", AllowFile, ")"});
}

// ---- The tray icon and the jobs window ----
QByteArrayList jobColumnTitles()
{
    return {"Time", "Client", "Port", "Printer", "Size", "Result", "Error"};
}

QByteArray jobResult(bool printed) { return printed ? "Printed" : "Failed"; }

// A reason is shown for Held, Aborted and Unknown only; for the other outcomes it is dropped even
// if given.
QByteArray jobOutcomeResult(JobOutcome outcome, QByteArrayView reason)
{
    // Adds the colon only when a reason follows, so an empty one gives plain "Held". It captures
    // by reference, which is fine as it is used only during this call.
    const auto withReason = [&](QByteArrayView text) {
        return reason.isEmpty() ? text.toByteArray() : join({text, ": ", reason});
    };
    // NotFollowed and Completed leave the switch and share the "Printed" of jobResult, so a job
    // that is not followed looks the same as one seen to complete. With no default branch, a
    // compiler can warn when a new JobOutcome is not handled; until it is, it too would read
    // "Printed".
    switch (outcome) {
    case JobOutcome::AtSpooler: return "At the spooler";
    case JobOutcome::Held: return withReason("Held");
    case JobOutcome::Aborted: return withReason("Failed at the printer");
    case JobOutcome::Cancelled: return "Cancelled";
    case JobOutcome::Unknown: return withReason("Outcome unknown");
    case JobOutcome::NotFollowed:
    case JobOutcome::Completed: break;
    }
    return jobResult(true);
}

// An empty ports view alone decides on "stopped"; printers and the last job are still added when
// given. Each block brings its own line feed in front, so a missing one leaves no blank line. The
// printers arrive as one block: several trayPrinter texts must already be parted by line feeds.
QByteArray trayTooltip(QByteArrayView ports, QByteArrayView printers, QByteArrayView lastJob)
{
    QByteArray text = ports.isEmpty() ? QByteArray("Vellomar: stopped")
                                      : join({"Vellomar: serving ports ", ports});
    if (!printers.isEmpty())
        text += join({"\n", printers});
    if (!lastJob.isEmpty())
        text += join({"\nLast job: ", lastJob});
    return text;
}

QByteArray trayLastJob(QByteArrayView time, QByteArrayView client, QByteArrayView printer,
                       bool printed)
{
    return join({time, " ", client, " to ", printer, ", ", jobResult(printed)});
}

QByteArray trayShow() { return "Show window"; }
QByteArray trayStart() { return "Start service"; }
QByteArray trayStop() { return "Stop service"; }
QByteArray trayJobs() { return "Jobs..."; }
QByteArray trayQuit() { return "Quit"; }

QByteArray jobFailedTitle() { return "Vellomar: a job failed"; }
QByteArray jobFailed(QByteArrayView client, QByteArrayView printer, QByteArrayView error)
{
    QByteArray text = join({"The job from ", client, " to ", printer, " was not printed"});
    if (!error.isEmpty())
        text += join({": ", error});
    return text;
}

QByteArray trayPrinter(QByteArrayView printer, QByteArrayView state)
{
    return join({"Printer ", printer, ": ", state});
}

QByteArray printerAttentionTitle() { return "Vellomar: a printer needs attention"; }
QByteArray identifyTitle() { return "Vellomar: which printer?"; }
// An empty or blank message leaves only the printer's name; otherwise the message follows in
// quotes and brackets.
QByteArray identify(QByteArrayView printer, QByteArrayView message)
{
    // The message comes as UTF-8 while the texts here are in the system code page, so it is
    // converted; characters that page lacks are lost. simplified() then trims the ends and turns
    // inner runs of white space, line breaks included, into one blank: "  Room\n 2 " becomes "Room
    // 2". It is held in a variable because the pieces below are views of it.
    const QByteArray said = QString::fromUtf8(message).toLocal8Bit().simplified();
    return join({"A client is looking for this printer: ", printer, said.isEmpty() ? QByteArrayView() : QByteArrayView(" (\""),
                 said, said.isEmpty() ? QByteArrayView() : QByteArrayView("\")")});
}
QByteArray printerAttention(QByteArrayView printer, QByteArrayView state)
{
    return join({"The printer ", printer, " is ", state});
}

QByteArray jobFailedAtPrinter(QByteArrayView printer, QByteArrayView reason)
{
    QByteArray text = join({"A job failed at the printer ", printer});
    if (!reason.isEmpty())
        text += join({": ", reason});
    return text;
}

QByteArray portFailedTitle() { return "Vellomar: a port cannot be opened"; }
QByteArray portFailed(QByteArrayView printer, QByteArrayView portText)
{
    return join({"Port ", portText, " for ", printer, " cannot be opened"});
}

QByteArray logFailedTitle() { return "Vellomar: a log cannot be written"; }

QByteArray moreFailuresTitle() { return "Vellomar: more failures"; }
// Chooses singular or plural by the count: 1 gives "1 more failure", 3 gives "3 more failures".
// Zero would take the plural.
QByteArray moreFailures(std::int64_t count)
{
    return join({QByteArray::number(count), count == 1 ? " more failure" : " more failures",
                 " in the last minute; see the jobs window and ", ErrorLogFile});
}

QByteArray showNotAnswered(int seconds)
{
    return join({"The running instance did not answer within ", QByteArray::number(seconds),
                 " seconds"});
}

// ---- The program installed on Windows ----
QByteArray userFolderNotUsable(QByteArrayView folder)
{
    return join({"The user's own folder ", folder, " cannot be made or entered"});
}

// ---- Announcing the ports over DNS-SD ----
QByteArray announceUnavailable(QByteArrayView reason)
{
    return join({"DNS-SD announcing unavailable: ", reason});
}
QByteArray announceNotOnThisSystem() { return "DnsServiceRegister is missing on this system"; }
// The file comes first among the arguments but last in the text: "The Announce choice (off) could
// not be saved to FILE". printerUuidNotSaved is laid out the same way. Arguments of the same view
// type can be swapped without the compiler noticing.
QByteArray announceChoiceNotSaved(QByteArrayView fileName, bool on)
{
    return join({"The Announce choice (", on ? "on" : "off", ") could not be saved to ", fileName,
                 "; it holds until the program ends"});
}
QByteArray printerUuidNotSaved(QByteArrayView fileName, QByteArrayView printer, std::int32_t port)
{
    return join({"The IPP printer uuid of ", printer, " on port ", QByteArray::number(port),
                 " could not be saved to ", fileName, "; it holds until the program ends"});
}
// The name already in use comes first and the one now announced second; both are views, so only
// their order tells them apart.
QByteArray announceRenamed(QByteArrayView taken, QByteArrayView name)
{
    return join({"DNS-SD name \"", taken, "\" in use, announced as \"", name, "\""});
}
QByteArray announceFailed(QByteArrayView name, QByteArrayView reason)
{
    return join({"DNS-SD announcing \"", name, "\" failed: ", reason});
}

} // namespace Msg
