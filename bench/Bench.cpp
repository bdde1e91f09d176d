#include "Bench.h"

#include "BenchContext.h"
#include "Burst.h"
#include "CupsTools.h"
#include "IppJobs.h"
#include "LargeJobs.h"
#include "PrinterLines.h"
#include "ProfileRun.h"
#include "SingleJobs.h"
#include "SmallJobs.h"
#include "Startup.h"
#include "StatusPage.h"
#include "WaitingJobs.h"

#include <csignal>
#include <ctime>

namespace bench {
namespace {

// Runs the parts asked for, in order, and ends with the targets.
class Bench
{
public:
    explicit Bench(const Config &config) : m_ctx(config) {}
    int run();

private:
    bool wants(const std::string &part) const;
    bool startServer();
    void header();
    void memory();
    void targets();

    BenchContext m_ctx;
};

bool Bench::wants(const std::string &part) const
{
    const std::string &only = m_ctx.config().only;
    if (only.empty())
        return part != "profile";
    // The commas around both texts make whole names match: "small,burst" becomes ",small,burst,",
    // which holds ",burst," but not ",bur,". A blank after a comma would keep the name behind it
    // from matching.
    return ("," + only + ",").find("," + part + ",") != std::string::npos;
}

bool Bench::startServer()
{
    const std::string exe = selfExecutable();
    if (exe.empty())
        return false;
    // The child is this same executable started again; it has to be up before serveTable() can
    // hand it a table.
    if (!m_ctx.server().start(exe, "server-child.err")) {
        progress("the server child did not start");
        return false;
    }
    if (!m_ctx.serveTable({freePort()})) {
        progress("the service did not listen");
        return false;
    }
    // A negative count stands for no answer, so the run ends here rather than in the middle of a
    // part.
    if (activeJobs(m_ctx.config().printer) < 0) {
        progress("CUPS does not answer for printer " + m_ctx.config().printer);
        return false;
    }
    return true;
}

void Bench::header()
{
    std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    m_ctx.report().line(std::string("vellomar_bench ") + (m_ctx.quick() ? "--quick" : "(full)")
                        + ", " + when + ", printer " + m_ctx.config().printer + ", "
                        + std::to_string(m_ctx.runs()) + " runs per figure");
    m_ctx.report().line();
}

// Part 4: the lines part 1 gathered.
void Bench::memory()
{
    if (m_ctx.memoryLines().empty())
        return;
    Report &rep = m_ctx.report();
    rep.line("4. PEAK MEMORY of the service process (server child) while it receives and prints");
    rep.line("   one job; VmHWM reset before each job, median [min..max] over the runs of part 1.");
    for (const std::string &l : m_ctx.memoryLines())
        rep.line(l);
    rep.line();
}

void Bench::targets()
{
    const Verify &total = m_ctx.total();
    // Added here and not by a part, since the total is complete only after the last part has run.
    m_ctx.addTarget({"no job lost or altered (all parts, resending clients)",
                     total.text() + m_ctx.naiveLossText(), total.clean()});
    Report &rep = m_ctx.report();
    rep.line("TARGETS");
    for (const Target &t : m_ctx.targets())
        rep.line("   [" + std::string(t.met ? "met" : "NOT met") + "] " + t.what + ": " + t.measured);
    rep.line();
}

int Bench::run()
{
    if (!startServer())
        return 2;
    header();
    if (wants("single"))
        SingleJobs(m_ctx).run();
    if (wants("small"))
        SmallJobs(m_ctx).run();
    if (wants("burst"))
        Burst(m_ctx).run();
    memory();
    if (wants("startup"))
        Startup(m_ctx).run();
    if (wants("status"))
        StatusPage(m_ctx).run();
    if (wants("large"))
        LargeJobs(m_ctx).run();
    if (wants("waiting"))
        WaitingJobs(m_ctx).run();
    if (wants("printers"))
        PrinterLines(m_ctx).run();
    if (wants("ipp"))
        IppJobs(m_ctx).run();
    if (wants("profile"))
        ProfileRun(m_ctx).run();
    if (m_ctx.config().only != "profile")
        targets();
    m_ctx.server().stop();
    return m_ctx.total().clean() ? 0 : 1;
}

} // namespace

// Ignoring SIGPIPE makes a write to a closed connection fail with EPIPE; by default the signal
// would end the whole bench.
int runBench(const Config &config)
{
    ::signal(SIGPIPE, SIG_IGN);
    Bench b(config);
    return b.run();
}

} // namespace bench
