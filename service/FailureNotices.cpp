/*
 * Turns signals from the print service, its spooler watch and the log into notices for the
 * operator. Failures go through failed(), which raises the outstanding flag, and on to tell(),
 * which emits the notice or, while the single-shot timer runs, only counts it. Printer stops enter
 * at tell() and leave the flag alone.
 */
#include "FailureNotices.h"

#include "PrintService.h"
#include "log/Log.h"
#include "log/Messages.h"

FailureNotices::FailureNotices(PrintService &service, std::chrono::milliseconds quiet,
                               QObject *parent)
    : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quiet);
    connect(&m_quiet, &QTimer::timeout, this, &FailureNotices::quietTimeOver);
    connect(&service, &PrintService::jobFinished, this, &FailureNotices::jobFinished);
    connect(&service, &PrintService::portFailed, this,
            [this](const QByteArray &printer, const QByteArray &portText) {
                failed(Msg::portFailedTitle(), Msg::portFailed(printer, portText));
            });
    // A printer that stops or begins to refuse jobs is told once, when it
    // does; a job the printer failed, as a job that did not print.
    connect(&service.watch(), &SpoolerWatch::printerStateChanged, this,
            [this](const QByteArray &printer, const PrinterState &state) {
                const bool attention = state.needsAttention();
                if (attention && !m_attention.contains(printer))
                    tell(Msg::printerAttentionTitle(),
                           Msg::printerAttention(printer, QString::fromUtf8(state.text()).toLocal8Bit()));
                // A printer joins the set even when its notice was only counted. Unknown activity
                // without attention keeps it there, so stopped, unknown, stopped is one occasion,
                // not two.
                if (attention)
                    m_attention.insert(printer);
                else if (state.activity != PrinterState::Activity::Unknown)
                    m_attention.remove(printer);
            });
    connect(&service, &PrintService::jobOutcomeChanged, this,
            [this](const QByteArray &printer, int, JobOutcome outcome, const QByteArray &reason) {
                if (outcome == JobOutcome::Aborted)
                    failed(Msg::jobFailedTitle(), Msg::jobFailedAtPrinter(printer, reason));
            });
    // Asked for by a client: told at once, whatever was told before.
    connect(&service, &PrintService::identifyRequested, this,
            [this](const QByteArray &printer, const QByteArray &message) {
                // Emitted past tell(), so it neither waits for a quiet time nor starts one.
                emit notice(Msg::identifyTitle(), Msg::identify(printer, message));
            });
    // The logs are written from the spooler threads too.
    connect(&Log::instance(), &Log::problemChanged, this, &FailureNotices::logProblemChanged,
            Qt::QueuedConnection);
}

void FailureNotices::acknowledge()
{
    // The quiet time and the held count run on, so a summary of earlier failures can still follow.
    if (!m_failing)
        return;
    m_failing = false;
    emit failingChanged(false);
}

void FailureNotices::jobFinished(const JobRecord &job)
{
    if (!job.printed)
        failed(Msg::jobFailedTitle(), Msg::jobFailed(job.client, job.printer, job.error));
}

void FailureNotices::logProblemChanged()
{
    // The call is queued, so this reads the problem as it stands now, which may differ from when
    // the signal was sent.
    const QByteArray problem = Log::instance().problem();
    // Told when a log stops being written, not again while it stays so.
    const bool failing = !problem.isEmpty();
    if (failing && !m_logFailing)
        failed(Msg::logFailedTitle(), problem);
    // Kept apart from m_failing, so acknowledge() does not cause a lasting log problem to be told
    // again.
    m_logFailing = failing;
}

void FailureNotices::failed(const QByteArray &title, const QByteArray &text)
{
    if (!m_failing) {
        m_failing = true;
        emit failingChanged(true);
    }
    tell(title, text);
}

void FailureNotices::tell(const QByteArray &title, const QByteArray &text)
{
    if (m_quiet.isActive()) {
        ++m_held;
        return;
    }
    emit notice(title, text);
    m_quiet.start();
}

void FailureNotices::quietTimeOver()
{
    if (m_held == 0)
        return;
    emit notice(Msg::moreFailuresTitle(), Msg::moreFailures(m_held));
    m_held = 0;
    // The summary opens a quiet time of its own. With 60 s, failures at 0, 10 and 30 s give one
    // notice at 0 and one for 2 more at 60; a failure at 90 is held until 120.
    m_quiet.start();
}
