#pragma once
// The IPP printer of one served port: it answers the operations of IPP
// Everywhere for the row's printer and keeps that port's IPP jobs. Requests
// come whole (their attributes; a document follows separately); the
// answer says what to send back, or that a document is to be received for
// a job. It does no I/O: sessions bring the requests, the service hands
// documents to the spooler and tells the outcome back.

#include "ipp/IppMessage.h"
#include "printer/IppJob.h"
#include "printer/IppPrinterDescription.h"
#include "spool/Spooler.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

#include <deque>
#include <optional>

class IppPrinter : public QObject
{
    Q_OBJECT
public:
    IppPrinter(QByteArray printerName, std::int32_t port, QByteArray uuid, QObject *parent = nullptr);

    // The printer's UUID: the same at every start for one printer on one
    // port of this machine, different for any other.
    static QByteArray uuidFor(const QByteArray &printerName, std::int32_t port);

    const QByteArray &printerName() const { return m_printerName; }
    const QByteArray &uuid() const { return m_facts.uuid; }
    std::int32_t port() const { return m_port; }
    void setCapabilities(const PrinterCapabilities &capabilities);
    const PrinterCapabilities &capabilities() const { return m_facts.capabilities; }
    void setState(const PrinterState &state);

    struct Answer
    {
        IppMessage response;      // sent at once unless a document is awaited
        int jobId = 0;            // the job a document is for
        bool receiveDocument = false;
        DocumentInfo document;    // how the spooler is to take it
    };
    // host is how the client named this machine (the Host header), for the
    // URIs in the answer.
    Answer handle(const IppMessage &request, const QByteArray &client, const QByteArray &host);

    // The document of that job begins to arrive and goes on to the
    // spooler's line as it comes (queueId is the line's job).
    void documentComing(int jobId, quint64 queueId);
    // It came whole; the line finishes it at the spooler.
    void documentHandedOn(int jobId, std::uint64_t size, quint64 queueId);
    // The document did not come whole (the client went, or the body was
    // cut): nothing is printed, the job is aborted.
    void documentCut(int jobId);
    // The spooler took the document (printed is false when it did not);
    // the response to the request that brought it (its id and version).
    IppMessage handedOver(int jobId, const IppMessage &request, bool printed, int spoolerJobId);
    // The spooler's later word on a job it took.
    void spoolerJobChanged(int spoolerJobId, const SpoolerJobState &state);

    // An answer of only a status (and a message for the client) to that
    // request, in its version; for a request that could not be read, the
    // default message stands in.
    static IppMessage statusResponse(const IppMessage &request, IppStatus status, QByteArrayView message = {});

    const IppJob *job(int id) const;
    // Cancel-Job came while the job's document was still coming.
    bool isCancelled(int jobId) const;
    // How many jobs the printer keeps, ended ones included; with that many
    // still going, a new one is refused as busy.
    static constexpr int KeptJobs = 100;
    // How long a job made by Create-Job waits for its document before it
    // is aborted (multiple-operation-time-out).
    static constexpr std::chrono::seconds DocumentWait{60};
    void setDocumentWaitForTests(std::chrono::milliseconds wait);

signals:
    // Identify-Printer: tell the operator which printer was meant.
    void identifyRequested(const QByteArray &printerName, const QByteArray &message);
    // Cancel-Job of a job the spooler has taken: the spooler is to cancel it.
    void cancelAtSpooler(const QByteArray &printerName, int spoolerJobId);

private:
    IppJob *findJob(int id);
    // Null when the printer keeps as many jobs still going as it may.
    IppJob *newJob(const IppMessage &request, const QByteArray &client);
    void abortForgottenJobs();
    void cancel(IppJob &job);
    // Cancels the job here, or asks the spooler to when it has it.
    void requestCancel(IppJob &job);
    void refreshFacts(const QByteArray &host);
    IppGroup jobAttributes(const IppJob &job, const QSet<QByteArray> &wanted, const QByteArray &host) const;
    QByteArray jobUri(const IppJob &job, const QByteArray &host) const;

    // Operations; each fills the response's groups after the operation group.
    void getPrinterAttributes(const IppMessage &request, IppMessage &response, const QByteArray &host);
    Answer printOrValidate(const IppMessage &request, IppMessage &response, const QByteArray &client, bool print);
    void createJob(const IppMessage &request, IppMessage &response, const QByteArray &client, const QByteArray &host);
    Answer sendDocument(const IppMessage &request, IppMessage &response, const QByteArray &host);
    void cancelJob(const IppMessage &request, IppMessage &response);
    void cancelMyJobs(const IppMessage &request, IppMessage &response, const QByteArray &client);
    void closeJob(const IppMessage &request, IppMessage &response);
    void getJobAttributes(const IppMessage &request, IppMessage &response, const QByteArray &host);
    void getJobs(const IppMessage &request, IppMessage &response, const QByteArray &host);
    void identifyPrinter(const IppMessage &request, IppMessage &response);

    // Checks the job's attributes against what the printer does; fills the
    // unsupported group, gives the status, and the spooler's options.
    IppStatus checkJobTemplate(const IppMessage &request, IppMessage &response,
                               QList<QPair<QByteArray, QByteArray>> &options) const;
    std::optional<IppStatus> checkFormat(const IppMessage &request, IppMessage &response,
                                         QByteArray &format) const;

    QByteArray m_printerName;
    std::int32_t m_port;
    IppPrinterFacts m_facts;
    std::deque<IppJob> m_jobs;
    int m_nextJobId = 1;
    std::chrono::milliseconds m_documentWait = DocumentWait;
    QTimer m_forgottenCheck;
};
