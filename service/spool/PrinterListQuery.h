#pragma once
// Asks the spooler for its installed printers on a thread of its own, so a
// slow or hung scheduler never holds up the event loop (the listeners, the
// pages, the window). One question is out at a time; asking again while it
// is out is answered by that same question.

#include <QByteArray>
#include <QList>
#include <QObject>

#include <mutex>
#include <thread>

class PrintSpooler;

class PrinterListQuery : public QObject
{
    Q_OBJECT
public:
    explicit PrinterListQuery(PrintSpooler &spooler, QObject *parent = nullptr);
    // Waits for a question still out: the spooler bounds its own waits.
    ~PrinterListQuery() override;

    void ask();
    bool isAsking() const { return m_asking; }

signals:
    // On the event loop; empty when the list could not be had.
    void answered(const QList<QByteArray> &printers);
    void askingChanged(bool asking);

private:
    void deliver();

    PrintSpooler &m_spooler;
    bool m_asking = false;          // event loop only
    std::mutex m_mutex;
    QList<QByteArray> m_answer;     // under m_mutex
    std::thread m_thread;
};
