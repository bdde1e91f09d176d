#pragma once
// The announcing thread's side of PortAnnouncer: takes the latest ports
// handed over, asks the spooler for their printers' facts and gives them to
// the responder, all on its own thread. The ports cross threads under a lock
// of ours; the queued calls (PortAnnouncer's signals) carry nothing.

#include "announce/Announcer.h"
#include "announce/ThreadSignal.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PrintSpooler;

// A served port: the printer's name in the table (system code page).
struct ServedPort
{
    QByteArray printer;
    std::uint16_t port = 0;
    QByteArray uuid; // its IPP printer's, "urn:uuid:..."
};

class AnnounceWorker : public QObject
{
    Q_OBJECT
public:
    // Made on any thread, then moved to the announcing thread.
    AnnounceWorker(PrintSpooler &spooler, std::shared_ptr<AnnouncedNames> names);
    ~AnnounceWorker() override;

    // Any thread: replaces what is to be announced (an empty list withdraws);
    // take() then does it.
    void hand(std::vector<ServedPort> ports);
    // On its thread: announces the ports handed over last, if not done yet.
    void take();
    // On its thread: lets the responder go and ends the thread's loop, once
    // the call that asked for it has been posted whole (endPosted; shared,
    // so that its last user on either thread frees it after the other).
    void finish(std::shared_ptr<ThreadSignal> endPosted);

private:
    PrintSpooler &m_spooler;
    std::shared_ptr<AnnouncedNames> m_names;
    std::mutex m_mutex;
    std::optional<std::vector<ServedPort>> m_pending; // under m_mutex
    // Used on its thread only; let go under m_mutex.
    std::unique_ptr<Announcer> m_announcer;
};
