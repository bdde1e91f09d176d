#pragma once
// Every text the service writes to its logs or raises as an error, in one
// place. Texts are 8-bit bytes in the system code page and go out unchanged.

#include "log/JobOutcome.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <cstddef>
#include <cstdint>

namespace Msg {

// File names, relative to the current directory (logs, table, job copy).
inline constexpr char JobLogFile[] = "VellomarJob.log";
inline constexpr char ErrorLogFile[] = "VellomarERR.log";
inline constexpr char SettingsFile[] = "Vellomar.ini";
inline constexpr char JobCopyFile[] = "Vellomar.prn";
// The one older log kept of each, once a log has reached its size limit.
inline constexpr char JobLogOldFile[] = "VellomarJob.log.1";
inline constexpr char ErrorLogOldFile[] = "VellomarERR.log.1";
// A save's temporary file beside the file it replaces: that file's name,
// this, then six letters or digits.
inline constexpr char SavingPiece[] = ".saving-";

// Job log
QByteArray startService();
QByteArray stopService();
QByteArray getFrom(QByteArrayView client);
// The pieces of a job's two job-log lines, for their writers below and
// JobRecord, which reads them back.
inline constexpr char JobClientPiece[] = "Client: ";
inline constexpr char JobServicePiece[] = ", Service: ";
inline constexpr char JobPrinterPiece[] = ",  Printer: ";
inline constexpr char JobSizePiece[] = ", JobSize: ";
inline constexpr char ResultClientPiece[] = "Client=";
inline constexpr char ResultPiece[] = ", PrintRezult=";
QByteArray clientJob(QByteArrayView client, std::int64_t port, QByteArrayView printer,
                     std::uint64_t jobSize);
QByteArray printResult(QByteArrayView client, bool result);
// A job that came over IPP, when its document goes to the spooler's line
// (its "Client:" line follows when the line starts it): "IppJob=7,
// Format=image/jpeg, Client=C, Service=9100, Printer=P". format is empty for
// bytes that go to the printer as they are.
QByteArray ippJob(int ippJobId, QByteArrayView format, QByteArrayView client, std::int64_t port,
                  QByteArrayView printer);
// What became of a printed job at the spooler, once the spooler ended it:
// "SpoolerJob=12, Printer=P, Client=C, Service=9100, HandedOver=TIME,
// Outcome=aborted (REASONS)", TIME the time of the job's "Client:" line.
// Its pieces, for JobRecord, which reads it back, and its outcome words.
inline constexpr char OutcomeJobPiece[] = "SpoolerJob=";
inline constexpr char OutcomePrinterPiece[] = ", Printer=";
inline constexpr char OutcomeClientPiece[] = ", Client=";
inline constexpr char OutcomeServicePiece[] = ", Service=";
inline constexpr char OutcomeTimePiece[] = ", HandedOver=";
inline constexpr char OutcomePiece[] = ", Outcome=";
inline constexpr char OutcomeCompleted[] = "completed";
inline constexpr char OutcomeAborted[] = "aborted";
inline constexpr char OutcomeCancelled[] = "cancelled";
// The spooler forgot the job before its end was seen, or it was followed
// for a day without ending (then given up).
inline constexpr char OutcomeUnknown[] = "unknown";
inline constexpr char OutcomeGone[] = "the spooler no longer knows the job";
inline constexpr char OutcomeGivenUp[] = "followed for a day, given up";
QByteArray jobOutcome(int spoolerJobId, QByteArrayView printer, QByteArrayView client,
                      std::int64_t port, QByteArrayView handedOver, QByteArrayView outcome,
                      QByteArrayView reason);

// Error log
QByteArray errStart(QByteArrayView printer, QByteArrayView portText);
// The pieces that follow the client in the lines a job's own steps write,
// for their writers below and JobRecord, which reads them back: a failed job
// writes one of the failure lines, and a job cut by the stop the cancel line
// after it (a job cancelled before it began, the cancel line alone).
inline constexpr char OpenPrinterFailedPiece[] = " - OpenPrinter=FALSE ";
inline constexpr char StartDocFailedPiece[] = " - StartDocPrinter=FALSE";
inline constexpr char StartPageFailedPiece[] = " - StartPagePrinter=FALSE";
inline constexpr char WriteFailedPiece[] = " - WritePrinter=FALSE";
inline constexpr char EndPageFailedPiece[] = " - EndPagePrinter=FALSE";
inline constexpr char EndDocFailedPiece[] = " - EndDocPrinter=FALSE";
inline constexpr char ByteCountMismatchPiece[] = " - dwBytesWritten != dwCount";
inline constexpr char JobNotKeptPiece[] = " - Job could not be kept: ";
inline constexpr char CancelledAtStopPiece[] = " - Cancelled at stop, Printer: ";
inline constexpr char LineNotStartedPiece[] = " - Could not be handed to the spooler, Printer: ";
QByteArray openPrinterFailed(QByteArrayView client, QByteArrayView printer);
QByteArray startDocFailed(QByteArrayView client);
QByteArray startPageFailed(QByteArrayView client);
QByteArray writeFailed(QByteArrayView client);
// A document handed on while it arrived was cut short (or fell silent): the
// spooler's job is given up with what had come.
QByteArray documentCutAtSpooler(QByteArrayView client, QByteArrayView printer, std::uint64_t received);
QByteArray endPageFailed(QByteArrayView client);
QByteArray endDocFailed(QByteArrayView client);
QByteArray byteCountMismatch(QByteArrayView client);
// A job whose bytes could not be kept for the spooler (a full disk).
QByteArray jobNotKept(QByteArrayView client, QByteArrayView reason);
// The same, with where it came and how much of it had come.
QByteArray jobNotKept(QByteArrayView client, QByteArrayView reason, std::int64_t port,
                      QByteArrayView printer, std::uint64_t received);
// A job still coming when the service stopped: dropped.
QByteArray droppedAtStop(QByteArrayView client, std::int64_t port, QByteArrayView printer,
                         std::uint64_t received);
// A job still coming, cut to make room for another address's connection.
QByteArray droppedForRoom(QByteArrayView client, std::int64_t port, QByteArrayView printer,
                          std::uint64_t received);
// A connection silent mid-job for the idle limit, ended as a failed one.
QByteArray endedIdle(QByteArrayView client, std::int64_t port, std::int64_t idleSeconds);
// Why a job's bytes cannot be kept: the temporary folder is at its floor.
QByteArray temporaryFolderShort();
// A job with the spooler that the service's stop did not let finish.
QByteArray jobCancelledAtStop(QByteArrayView client, QByteArrayView printer, std::uint64_t jobSize);
QByteArray unhandledException(QByteArrayView message);
// The shutdown gave up on a spooler call that ignored its time limits.
QByteArray spoolerDidNotReturn();
// The scheduler's answer to a job's whole document was lost; the job was
// looked up, and counted as printed or not for the reason given.
QByteArray answerLost(QByteArrayView printer, int jobId, QByteArrayView why, bool taken);
// The printer's line (a thread) could not be started: the job fails.
QByteArray printerLineNotStarted(QByteArrayView client, QByteArrayView printer, QByteArrayView reason);

// Messages of raised errors (they reach the error log through the exception reporter)
QByteArray cannotOpenFile(QByteArrayView fileName);
QByteArray cannotCreateFile(QByteArrayView fileName);
QByteArray streamWriteError();
QByteArray equalsSignInName();
QByteArray outOfMemory();

// The text that makes the exception reporter close the main window.
inline constexpr char AccessViolation[] = "Access violation";

// Shown when a file that comes with the program is not where it should be.
QByteArray sideFileMissing(QByteArrayView fileName, QByteArrayView foldersLookedIn);
// Printed when the instance cannot have a folder of its own for its lock.
QByteArray noPrivateFolder();
// Printed by a background start whose table opened no port.
QByteArray nothingServed();
// Printed (and logged) when the control channel's name is held by another
// process: the instance serves, but no STOP can reach it.
QByteArray controlChannelTaken();
// Printed by a start with STOP when an instance still runs afterwards.
QByteArray stopRefused();
QByteArray stopTimedOut(int seconds);
QByteArray stopNotAnswered(int seconds);
QByteArray stopWrongOwner();
// Shown when the operator's close cannot save the table.
inline constexpr char UnsavedCaption[] = "Vellomar";
QByteArray tableNotSavedAtClose(QByteArrayView fileName);

// Said on standard error and in the window when a log cannot be written.
QByteArray logNotWritten(QByteArrayView logFile, QByteArrayView reason);
// A line of the error log that could not be written, on standard error.
QByteArray lineNotLogged(QByteArrayView logFile, QByteArrayView line);

// The question asked before a row is deleted.
inline constexpr char DeleteCaption[] = "Vellomar - Delete record";
QByteArray deleteQuestion(QByteArrayView printer, QByteArrayView portText);

// Error log: an installed printer left out of the list because the table's
// code page cannot hold its name (characters beyond ASCII as U+ numbers).
QByteArray printerNameOutsideCodePage(QByteArrayView shownName, QByteArrayView codePage);

// Who may print. The allow file lies beside the settings file.
inline constexpr char AllowFile[] = "Vellomar.allow";
// Error log: a client the access list does not admit, turned away; a few
// lines a minute at most, one a client group.
QByteArray refused(QByteArrayView client, std::int64_t port);
// Error log, at the end of such a minute: the refusals that had no line.
QByteArray refusedNotLogged(std::int64_t count);
// Error log: a line of the allow file that cannot be read (ignored).
QByteArray allowLineIgnored(int lineNumber, QByteArrayView line);
// Error log: the allow file is there but cannot be read; the local networks
// are served.
QByteArray allowFileUnreadable(QByteArrayView reason);
// Its reasons: marked as UTF-16 or UTF-32 but not such text; NUL characters.
QByteArray allowFileNotText(QByteArrayView encoding);
QByteArray allowFileHoldsNul();
// The window: which list is in force.
QByteArray accessLocalNetworks();
QByteArray accessFromFile(bool everyone, bool localNetworks, std::size_t ranges);

// ---- The tray icon and the jobs window ----
// The jobs window's title and its column titles, left to right.
inline constexpr char JobsCaption[] = "Vellomar - Jobs";
QByteArrayList jobColumnTitles();
// A job's result as the jobs window shows it.
QByteArray jobResult(bool printed);
// A printed job's result once it is followed at the spooler: "At the
// spooler", "Held: REASON", "Printed", "Failed at the printer: REASON",
// "Cancelled", "Outcome unknown: REASON".
QByteArray jobOutcomeResult(JobOutcome outcome, QByteArrayView reason);
// The tray icon's tooltip: the ports served (none: stopped), the printers
// that stopped or refuse jobs (one line each, trayPrinter) and the last job.
QByteArray trayTooltip(QByteArrayView ports, QByteArrayView printers, QByteArrayView lastJob);
QByteArray trayPrinter(QByteArrayView printer, QByteArrayView state);
// The last job in the tooltip.
QByteArray trayLastJob(QByteArrayView time, QByteArrayView client, QByteArrayView printer,
                       bool printed);
// The tray menu's entries.
QByteArray trayShow();
QByteArray trayStart();
QByteArray trayStop();
QByteArray trayJobs();
QByteArray trayQuit();
// The main window's button that opens the jobs window.
inline constexpr char JobsButtonCaption[] = "Jobs...";
// Tray messages of failures: a title and a text each.
QByteArray jobFailedTitle();
QByteArray jobFailed(QByteArrayView client, QByteArrayView printer, QByteArrayView error);
QByteArray jobFailedAtPrinter(QByteArrayView printer, QByteArrayView reason);
// Error log: a client's cancel of a job the spooler had taken did not go
// through (the spooler refused or did not answer).
QByteArray cancelRefused(QByteArrayView printer, int spoolerJobId);
// Error log: a document drawn through the printer's driver could not be
// (the document's fault or the driver's), so its job was aborted there.
QByteArray documentNotDrawn(QByteArrayView printer, QByteArrayView document, QByteArrayView reason);
// A served printer stopped or refuses jobs (state: what it is doing).
QByteArray printerAttentionTitle();
QByteArray printerAttention(QByteArrayView printer, QByteArrayView state);
// A client asked the printer to make itself known (Identify-Printer), with
// the message it sent, if any (UTF-8).
QByteArray identifyTitle();
QByteArray identify(QByteArrayView printer, QByteArrayView message);
QByteArray portFailedTitle();
QByteArray portFailed(QByteArrayView printer, QByteArrayView portText);
QByteArray logFailedTitle();
// Told a minute after a message, for the failures held back meanwhile.
QByteArray moreFailuresTitle();
QByteArray moreFailures(std::int64_t count);
// A plain start that could not reach the running instance to show it.
QByteArray showNotAnswered(int seconds);

// ---- The program installed on Windows ----
// Laid beside the executable by the Windows installer: started from its Start
// menu or logon entry, the program keeps its files in the user's own folder.
inline constexpr char InstalledMarkerFile[] = "Vellomar.installed";
// Standard error: the user's own folder could not be made or entered.
QByteArray userFolderNotUsable(QByteArrayView folder);

// ---- Announcing the ports over DNS-SD ----
// The operator's choice whether to announce, beside the settings file.
inline constexpr char AnnounceChoiceFile[] = "Vellomar_announce.ini";
// Error log: the choice could not be saved; it holds until the program ends.
QByteArray announceChoiceNotSaved(QByteArrayView fileName, bool on);
// The printer-uuid of each port's IPP printer, beside the settings file.
inline constexpr char PrinterUuidsFile[] = "Vellomar_uuids.txt";
// Error log: a new printer's uuid could not be written down; it holds until
// the program ends.
QByteArray printerUuidNotSaved(QByteArrayView fileName, QByteArrayView printer, std::int32_t port);
// Error log: no responder (or no system bus); the ports are served all the same.
QByteArray announceUnavailable(QByteArrayView reason);
QByteArray announceNotOnThisSystem();
// Error log: the name was taken on the network; the port goes by the next one.
QByteArray announceRenamed(QByteArrayView taken, QByteArrayView name);
// Error log: the responder refused one port's announcement.
QByteArray announceFailed(QByteArrayView name, QByteArrayView reason);

} // namespace Msg
