#include "spool/PrinterListQuery.h"

#include "log/AppException.h"
#include "log/ProcessEnd.h"
#include "spool/Spooler.h"

#include <condition_variable>
#include <mutex>

// One question and its answer, shared with its thread, which tells whoever
// still waits.
struct PrinterListQuery::Question
{
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;                 // under mutex
    QList<QByteArray> answer;              // under mutex
    PrinterListQuery *owner = nullptr;     // under mutex; null once it is gone
};

PrinterListQuery::PrinterListQuery(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler)
{
    connect(this, &PrinterListQuery::answerPosted, this, &PrinterListQuery::deliver, Qt::QueuedConnection);
}

PrinterListQuery::~PrinterListQuery()
{
    if (!m_question)
        return;
    bool answered = false;
    {
        std::unique_lock lock(m_question->mutex);
        m_question->owner = nullptr;
        answered = m_question->done.wait_for(lock, ProcessEnd::PrinterListWait,
                                             [this] { return m_question->answered; });
    }
    if (answered) {
        m_thread.join(); // returning already
    } else {
        // It holds the question, not this object.
        m_thread.detach();
        ProcessEnd::threadLeftRunning();
    }
}

void PrinterListQuery::ask()
{
    if (m_asking)
        return;
    m_asking = true;
    emit askingChanged(true);
    // The previous question's thread has delivered its answer: it is done.
    if (m_thread.joinable())
        m_thread.join();
    auto question = std::make_shared<Question>();
    question->owner = this;
    m_question = question;
    PrintSpooler &spooler = m_spooler;
    m_thread = std::thread([question, &spooler] {
        QList<QByteArray> printers;
        Guarded([&] { printers = spooler.installedPrinters(); });
        const std::lock_guard lock(question->mutex);
        question->answer = std::move(printers);
        question->answered = true;
        question->done.notify_all();
        // Posted under the lock: the owner cannot go meanwhile, and its
        // destructor drops the call if it goes before the call runs.
        if (question->owner)
            emit question->owner->answerPosted();
    });
}

void PrinterListQuery::deliver()
{
    QList<QByteArray> printers;
    {
        const std::lock_guard lock(m_question->mutex);
        printers.swap(m_question->answer);
    }
    m_asking = false;
    emit askingChanged(false);
    emit answered(printers);
}
