#pragma once
// Asks the spooler for its installed printers on a thread of its own, so a
// slow or hung scheduler never holds up the event loop (the listeners, the
// pages, the window). One question is out at a time; asking again while it
// is out is answered by that same question.

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>
#include <thread>

class PrintSpooler;

class PrinterListQuery : public QObject
{
    Q_OBJECT
public:
    explicit PrinterListQuery(PrintSpooler &spooler, QObject *parent = nullptr);
    // Waits for a question still out, at most ProcessEnd::PrinterListWait;
    // a thread still asking then is left running (ProcessEnd).
    ~PrinterListQuery() override;

    void ask();
    bool isAsking() const { return m_asking; }

signals:
    // On the event loop; empty when the list could not be had.
    void answered(const QList<QByteArray> &printers);
    void askingChanged(bool asking);
    // From the asking thread, queued to the event loop (a signal: the
    // connection keeps the call's slot object, never freed on that thread).
    void answerPosted();

private:
    struct Question;
    void deliver();

    PrintSpooler &m_spooler;
    bool m_asking = false; // event loop only
    // Shared with the asking thread, which may outlive this object.
    std::shared_ptr<Question> m_question;
    std::thread m_thread;
};
