/*
 * Runs p910nd as a child process that writes to a file, and times jobs sent to it. start() must
 * succeed before run() is called, since it sets the port and the output file that run() uses;
 * stop() ends the child and is repeated harmlessly by the destructor.
 */
#include "P910nd.h"

#include "Report.h"

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

P910nd::~P910nd()
{
    stop();
}

bool P910nd::start()
{
    // p910nd serves port 9100 + n for n in 0..2 only.
    int n = 0;
    // n ends as the offset of the first free port, or as 3 when none is free. The same n is passed
    // to p910nd, so 1 means port 9101.
    for (; n < 3; ++n)
        if (portFree(static_cast<std::uint16_t>(9100 + n)))
            break;
    if (n == 3) {
        progress("p910nd: ports 9100..9102 are all taken; skipped");
        return false;
    }
    ::mkdir("/var/lock/p910nd", 0755);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return false;
    m_file = std::string(cwd) + "/p910nd-out.prn";
    truncateFile(m_file); // it opens the device without creating it
    m_pid = spawn({"p910nd", "-d", "-f", m_file, "-i", "127.0.0.1", std::to_string(n)},
                  "/dev/null"); // -d logs every 8 KiB read
    m_port = static_cast<std::uint16_t>(9100 + n);
    // With 30 ms between tries, p910nd gets at least 3 s to begin listening.
    for (int i = 0; i < 100; ++i) {
        if (canConnect(m_port, 200))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    progress("p910nd did not start; skipped");
    stop();
    return false;
}

void P910nd::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // Reaps the child, so that no zombie remains and the port is released before a new start.
        waitChild(m_pid);
    }
    m_pid = -1;
    m_port = 0;
}

Sample P910nd::run(const char *data, std::size_t size)
{
    Sample s;
    truncateFile(m_file);
    const SendResult sent = sendJob(m_port, data, size);
    if (!sent.ok)
        return s;
    s.total = s.part = seconds(sent.startNs, sent.closedNs);
    // The file was emptied before sending, so it equals the data only if this job arrived
    // complete. The time stays set even when ok is false.
    s.ok = fileEquals(m_file, data, size);
    return s;
}

} // namespace bench
