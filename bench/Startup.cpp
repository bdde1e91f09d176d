/*
 * Measures how long the service takes to bring up a table of many ports, set against opening as
 * many plain listening sockets. Each run stops the server, times the plain sockets on a set of
 * free ports, then starts the service on those same ports while a prober connects to them from its
 * own thread. Times reported by the server and times stamped by the prober are subtracted from
 * each other, so both must be readings of one clock.
 */
#include "Startup.h"

#include "StartupProber.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

void Startup::run()
{
    progress("start-up with " + std::to_string(m_rows) + " rows");
    for (int r = 0; r < m_ctx.runs(); ++r)
        measureOnce();
    report();
}

double Startup::plainListen(const std::vector<std::uint16_t> &ports)
{
    const std::int64_t r0 = nowNs();
    std::vector<int> fds;
    for (std::uint16_t p : ports) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(p);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd, 5);
        fds.push_back(fd);
    }
    // Read before the sockets are closed, so closing is not part of the reference. The closing
    // itself is needed because the service is to listen on the same ports next.
    const std::int64_t r1 = nowNs();
    for (int fd : fds)
        ::close(fd);
    return seconds(r0, r1);
}

void Startup::measureOnce()
{
    ServerChild &server = m_ctx.server();
    server.command("stop", "stopped");
    const std::vector<std::uint16_t> ports = freePorts(m_rows);
    m_ref.push_back(plainListen(ports));

    // Created before the start command, so that its thread is already trying to connect when the
    // first port opens.
    StartupProber prober(ports);
    std::string line = "start";
    // Every row names the same printer: for printer P and ports 9100 and 9101 the command is
    // "start P=9100 P=9101".
    for (std::uint16_t p : ports)
        line += ' ' + m_ctx.config().printer + '=' + std::to_string(p);
    const auto reply = server.command(line, "started");
    prober.waitAll(30000);
    if (reply.size() != 4)
        return;
    const std::int64_t t0 = std::stoll(reply[1]), t1 = std::stoll(reply[2]);
    m_start.push_back(seconds(t0, t1));
    const auto &connected = prober.connected();
    const auto &replied = prober.replied();
    // The largest stamp belongs to the last port, so this is the time until the whole table
    // accepts, counted from the start of the call and not from its return.
    m_accepting.push_back(seconds(t0, *std::max_element(connected.begin(), connected.end())));
    m_answered.push_back(seconds(t0, *std::max_element(replied.begin(), replied.end())));
    m_badReplies += prober.badReplies();
    // Unlike the stop at the top of the run, this one ends a table of known size, so its duration
    // is recorded.
    const auto stopped = server.command("stop", "stopped");
    if (stopped.size() == 3)
        m_stopping.push_back(seconds(std::stoll(stopped[1]), std::stoll(stopped[2])));
}

// Above 1 means slower than plain sockets: 0.006 s against 0.002 s gives 3.
Stats Startup::ratio(const std::vector<double> &a) const
{
    std::vector<double> x;
    for (std::size_t i = 0; i < a.size() && i < m_ref.size(); ++i)
        x.push_back(a[i] / m_ref[i]);
    return statsOf(x);
}

void Startup::report()
{
    Report &rep = m_ctx.report();
    rep.line("5. START-UP: a table of " + std::to_string(m_rows) + " rows, " + std::to_string(m_ctx.runs()) + " runs (s)");
    rep.line("   reference: 100 plain socket/bind/listen calls      " + fmt(statsOf(m_ref), 4));
    rep.line("   StartService call                                   " + fmt(statsOf(m_start), 4)
             + "   ratio " + fmt(ratio(m_start), 1));
    rep.line("   StartService start to all 100 ports connectable     " + fmt(statsOf(m_accepting), 4)
             + "   ratio " + fmt(ratio(m_accepting), 1));
    rep.line("   StartService start to all 100 status pages received " + fmt(statsOf(m_answered), 4)
             + "   ratio " + fmt(ratio(m_answered), 1));
    rep.line("   StopService call                                    " + fmt(statsOf(m_stopping), 4));
    rep.line("   status pages without their port number: " + std::to_string(m_badReplies));
    rep.line();
}

} // namespace bench
