#pragma once
// A spooler that runs a script instead of printing: for the cases a real
// spooler cannot be made to produce on cue (a given step failing, a short
// write). It records every call in order.

#include "spool/Spooler.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <thread>

class ScriptedSpooler : public PrintSpooler
{
public:
    QList<QByteArray> printers;   // what installedPrinters() gives
    QString failStep;             // "OpenPrinter", "StartDocPrinter", ... or empty
    QString hangStep;             // this step waits until the job is cancelled, then fails
    QByteArray hangPrinter;       // ... for this printer only, when set
    std::uint64_t shortBy = 0;    // the write reports this many bytes fewer
    QStringList calls;            // every call, in order (read once the jobs are done)
    std::atomic<int> hanging{0};  // steps waiting in hangStep now
    QString holdStep;             // this step waits while held is true (or until cancelled)
    std::atomic<bool> held{false};
    QList<QByteArray> jobs;       // the bytes of every write

    QList<QByteArray> installedPrinters() override { return printers; }

    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name, const JobCancel &cancel) override
    {
        calls << QStringLiteral("OpenPrinter ") + QString::fromLocal8Bit(name);
        if (failStep == QLatin1String("OpenPrinter"))
            return nullptr;
        return std::make_unique<Printer>(*this, cancel, name.toByteArray());
    }

private:
    class Printer : public SpoolerPrinter
    {
    public:
        Printer(ScriptedSpooler &s, const JobCancel &cancel, QByteArray name)
            : m_s(s), m_cancel(cancel), m_name(std::move(name))
        {
        }
        ~Printer() override { m_s.calls << QStringLiteral("ClosePrinter"); }
        bool startDocument(const DocumentInfo &info) override
        {
            return step(QStringLiteral("StartDocPrinter ") + QString::fromLatin1(info.documentName)
                            + QLatin1Char(' ') + QString::fromLatin1(info.dataType),
                        "StartDocPrinter");
        }
        bool startPage() override { return step(QStringLiteral("StartPagePrinter"), "StartPagePrinter"); }
        bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) override
        {
            m_s.jobs << QByteArray(data, static_cast<qsizetype>(count));
            *written = count - std::min(count, m_s.shortBy);
            return step(QStringLiteral("WritePrinter %1").arg(count), "WritePrinter");
        }
        bool endPage() override { return step(QStringLiteral("EndPagePrinter"), "EndPagePrinter"); }
        bool endDocument() override { return step(QStringLiteral("EndDocPrinter"), "EndDocPrinter"); }

    private:
        bool step(const QString &call, const char *name)
        {
            m_s.calls << call;
            while (m_s.holdStep == QLatin1String(name) && m_s.held && !m_cancel.isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (m_s.hangStep == QLatin1String(name)
                && (m_s.hangPrinter.isEmpty() || m_s.hangPrinter == m_name)) {
                // A spooler that does not answer: only the cancel ends the wait.
                ++m_s.hanging;
                while (!m_cancel.isCancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                --m_s.hanging;
                return false;
            }
            return m_s.failStep != QLatin1String(name);
        }
        ScriptedSpooler &m_s;
        const JobCancel &m_cancel;
        QByteArray m_name;
    };
};
