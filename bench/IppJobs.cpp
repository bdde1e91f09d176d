#include "IppJobs.h"

#include "CupsTools.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

constexpr int Pages = 100;
// 8-bit gray at 180 dpi on A4: 1487 x 2105 pixels, about 3 MiB a page, as
// noise does not compress.
constexpr int Dpi = 180;
constexpr std::size_t ExpectedSize = 310 * MiB;
constexpr double TargetRatio = 1.1;
constexpr std::size_t TargetGrowth = 64 * MiB;
// Made once per run in the run's folder and used for every job.
constexpr char DocumentFile[] = "ipp-document.pwg";
constexpr char ProgramFile[] = "ipp-noise.ps";
constexpr char GsOutput[] = "ipp-gs.out";

// Pages of noise: one random string read at a different offset for every
// row and page, so that no row repeats and the raster does not compress.
constexpr char NoiseProgram[] = R"(%!PS
/W 1487 def /H 2105 def
/pool 65521 string def
12345 srand
0 1 pool length 1 sub { pool exch rand 256 mod put } for
/rowsrc {
  /row row 1 add def
  pool row 131 mul page 977 mul add pool length W sub mod W getinterval
} bind def
1 1 NPAGES {
  /page exch def
  /row 0 def
  << /PageSize [595 842] >> setpagedevice
  gsave 595 842 scale
  W H 8 [W 0 0 H neg 0 H] /rowsrc load image
  grestore
  showpage
} for
)";

std::uint32_t bigEndian(const unsigned char *p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The pages of a PWG raster stream, each walked line by line through its
// compression; -1 when the bytes are not one.
int pwgPages(const char *bytes, std::size_t size)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    constexpr std::size_t HeaderSize = 1796;
    if (size < 4 || std::memcmp(data, "RaS2", 4) != 0)
        return -1;
    std::size_t at = 4;
    int pages = 0;
    while (at < size) {
        if (size - at < HeaderSize)
            return -1;
        const std::uint32_t height = bigEndian(data + at + 376);
        const std::uint32_t bitsPerPixel = bigEndian(data + at + 388);
        const std::uint32_t bytesPerLine = bigEndian(data + at + 392);
        at += HeaderSize;
        const std::size_t unit = std::max<std::uint32_t>(1, bitsPerPixel / 8);
        for (std::uint32_t y = 0; y < height;) {
            if (at >= size)
                return -1;
            y += data[at++] + 1u; // the line and its repeats
            for (std::size_t x = 0; x < bytesPerLine;) {
                if (at >= size)
                    return -1;
                const unsigned n = data[at++];
                if (n == 128) { // the rest of the line is blank
                    x = bytesPerLine;
                } else if (n < 128) { // one pixel, n + 1 times
                    x += (n + 1) * unit;
                    at += unit;
                } else { // 257 - n pixels as they are
                    x += (257 - n) * unit;
                    at += (257 - n) * unit;
                }
            }
            if (at > size)
                return -1;
        }
        ++pages;
    }
    return pages;
}

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

void IppJobs::run()
{
    Report &rep = m_ctx.report();
    const Config &cfg = m_ctx.config();
    const int runs = m_ctx.runs();
    rep.line("10. IPP PRINT-JOB: one Print-Job over HTTP (Content-Length) carrying a PWG raster document");
    rep.line("   of " + std::to_string(Pages) + " pages (8-bit gray noise, " + std::to_string(Dpi)
             + " dpi, made by gs): through the service's IPP printer");
    rep.line("   (POST /ipp/print on its port) against the scheduler's own IPP printer for the same queue");
    rep.line("   (POST /printers/" + cfg.printer + " on its Unix socket), same client code, "
             + std::to_string(runs) + " runs, interleaved, the");
    rep.line("   order alternating. Seconds from the connect, median [min..max]; ratios run by run.");
    // The document (unless made already), the service's temporary file, the
    // scheduler's kept copy and the printer's output.
    const std::size_t needed = (fileSize(DocumentFile) ? 3 : 4) * ExpectedSize + 512 * MiB;
    const std::size_t avail = std::min({freeDiskBytes("."), freeDiskBytes(tempFolder()),
                                        freeDiskBytes(cfg.cupsDir)});
    if (!m_ctx.roomOnDisk(needed, avail, "   ") || !makeDocument() || !chooseFormat()) {
        rep.line();
        return;
    }
    progress("IPP Print-Job of " + fmtNum(static_cast<double>(m_document->size()) / MiB, 1)
             + " MiB, " + m_format);
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool service = (r + k) % 2 == 0;
            m_jobs[service].push_back(printOnce(service));
        }
    }
    report();
    addTargets();
}

bool IppJobs::makeDocument()
{
    Report &rep = m_ctx.report();
    if (fileSize(DocumentFile) == 0) {
        progress("making the PWG raster document with gs");
        const std::size_t n = sizeof NoiseProgram - 1;
        if (!writeWholeFile(ProgramFile, NoiseProgram, n)
            || runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pwgraster",
                           "-r" + std::to_string(Dpi), "-dcupsColorSpace=18", "-dcupsBitsPerColor=8",
                           "-dNPAGES=" + std::to_string(Pages), std::string("-sOutputFile=") + DocumentFile,
                           ProgramFile},
                          GsOutput)
                != 0) {
            ::unlink(DocumentFile);
            rep.line("   skipped: ghostscript (gs) did not make the document (see " + std::string(GsOutput) + ")");
            return false;
        }
    }
    const std::size_t size = fileSize(DocumentFile);
    m_document = std::make_unique<Block>(std::max<std::size_t>(size, 1));
    const int fd = ::open(DocumentFile, O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    while (fd >= 0 && got < size) {
        const ssize_t n = ::read(fd, m_document->data() + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (fd >= 0)
        ::close(fd);
    m_pages = got == size ? pwgPages(m_document->data(), size) : -1;
    if (m_pages != Pages) {
        rep.line("   skipped: " + std::string(DocumentFile) + " is not a PWG raster document of "
                 + std::to_string(Pages) + " pages (" + std::to_string(m_pages) + ")");
        m_document.reset();
        return false;
    }
    return true;
}

// Both printers asked what they take, so that both jobs are sent as the
// same format and CUPS runs the same filters for both (here the queue's
// pass-through filter). image/pwg-raster, what the document is, when both
// take it; else application/octet-stream, which every printer of the
// service takes. The service hands that on to CUPS as raw bytes while CUPS
// types an octet-stream document itself, so the report names the format
// CUPS gave each job.
bool IppJobs::chooseFormat()
{
    Report &rep = m_ctx.report();
    const Config &cfg = m_ctx.config();
    const std::string port = std::to_string(m_ctx.servedPort());
    m_service = {m_ctx.servedPort(), {}, "127.0.0.1:" + port, "/ipp/print",
                 "ipp://127.0.0.1:" + port + "/ipp/print"};
    m_direct = {0, cfg.cupsDir + "/cups.sock", "localhost", "/printers/" + cfg.printer,
                "ipp://localhost/printers/" + cfg.printer};
    const IppAnswer cups = postIpp(m_direct, printerAttributesRequest(m_direct));
    if (!cups.ok) {
        rep.line("   skipped: the scheduler's printer did not answer Get-Printer-Attributes: " + cups.error);
        return false;
    }
    // The service describes its printer from the spooler, asked once it has
    // started: until then it knows neither the model nor the formats.
    IppAnswer svc;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        svc = postIpp(m_service, printerAttributesRequest(m_service));
        if ((svc.ok && svc.makeAndModel == cups.makeAndModel) || Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!svc.ok) {
        rep.line("   skipped: the service's printer did not answer Get-Printer-Attributes: " + svc.error);
        return false;
    }
    for (const char *format : {"image/pwg-raster", "application/octet-stream"}) {
        if (contains(svc.formats, format) && contains(cups.formats, format)) {
            m_format = format;
            break;
        }
    }
    const auto offers = [](const IppAnswer &a) {
        return std::to_string(a.formats.size()) + " formats, image/pwg-raster "
            + (contains(a.formats, "image/pwg-raster") ? "among them" : "not among them");
    };
    m_offered = "service: " + offers(svc) + (svc.makeAndModel == cups.makeAndModel ? "" : " (description not from CUPS yet)")
        + "; scheduler: " + offers(cups);
    if (m_format.empty()) {
        rep.line("   skipped: no document format both printers take (" + m_offered + ")");
        return false;
    }
    return true;
}

IppJobs::Job IppJobs::printOnce(bool service)
{
    Job job;
    ServerChild &server = m_ctx.server();
    const IppEndpoint &to = service ? m_service : m_direct;
    const std::string request = printJobRequest(to, m_format, "vbench-ipp");
    const int base = lastJobId();
    const std::size_t lines = server.jobCount();
    if (service) {
        resetPeakResident(server.pidText());
        job.before = static_cast<double>(residentBytes(server.pidText()));
    }
    const IppAnswer a = postIpp(to, request, m_document->data(), m_document->size());
    if (!a.ok)
        progress(std::string(service ? "service" : "scheduler") + " Print-Job failed: " + a.error);
    job.sent = seconds(a.startNs, a.sentNs);
    job.answered = seconds(a.startNs, a.answeredNs);
    bool ok = a.ok;
    if (service && a.ok) {
        if (server.waitJobs(lines + 1, LongWaitMs)) {
            const ServiceJob j = server.job(lines);
            job.steps = {seconds(a.startNs, j.open), seconds(j.open, j.opened), seconds(j.opened, j.created),
                         seconds(j.writeBegin, j.writeEnd), seconds(j.writeEnd, j.ended),
                         seconds(j.ended, a.answeredNs)};
            ok = ok && j.printed;
        } else {
            ok = false;
        }
    } else if (service) {
        // A refused job that reached the spooler's line still has its line
        // coming; the next job must not take it for its own.
        server.waitJobs(lines + 1, 5000);
    }
    std::int64_t idle = 0;
    ok = waitIdle(m_ctx.config().printer, LongWaitMs, &idle) && ok;
    job.completed = seconds(a.startNs, idle);
    if (service)
        job.peak = static_cast<double>(peakResidentBytes(server.pidText()));
    const bool printed = fileEquals(m_ctx.printerOutput(), m_document->data(), m_document->size());
    if (!printed)
        progress("the printer's output differs from the document");
    const int last = lastJobId();
    if (last > base)
        job.cupsFormat = jobDocumentFormat(last);
    const Verify v = m_ctx.verifyDocument(base, m_document->data(), m_document->size(), true);
    m_verify.add(v);
    truncateFile(m_ctx.printerOutput());
    job.ok = ok && printed && v.clean();
    progress(std::string("  ") + (service ? "service" : "scheduler") + ": answer " + fmtNum(job.answered, 2)
             + " s, completed " + fmtNum(job.completed, 2) + " s" + (job.ok ? "" : " FAILED"));
    return job;
}

Stats IppJobs::over(bool service, JobValue f) const
{
    std::vector<double> x;
    for (const Job &j : m_jobs[service])
        if (j.ok)
            x.push_back(f(j));
    return statsOf(x);
}

Stats IppJobs::ratio(JobValue f) const
{
    std::vector<double> x;
    for (std::size_t i = 0; i < m_jobs[1].size() && i < m_jobs[0].size(); ++i) {
        const Job &s = m_jobs[1][i], &c = m_jobs[0][i];
        if (s.ok && c.ok && f(c) > 0)
            x.push_back(f(s) / f(c));
    }
    return statsOf(x);
}

void IppJobs::report()
{
    Report &rep = m_ctx.report();
    const std::size_t size = m_document->size();
    const auto sent = [](const Job &j) { return j.sent; };
    const auto answered = [](const Job &j) { return j.answered; };
    const auto completed = [](const Job &j) { return j.completed; };
    rep.line("   document: " + std::to_string(m_pages) + " pages, " + fmtNum(static_cast<double>(size) / MiB, 1)
             + " MiB; sent as " + m_format + " to both (" + m_offered + ")");
    rep.line("                                             document sent        IPP answer           completed in CUPS");
    for (const bool service : {true, false})
        rep.line("     " + pad(service ? "service's IPP printer" : "scheduler's own IPP printer (reference)", 40)
                 + pad(fmt(over(service, sent), 2), 21) + pad(fmt(over(service, answered), 2), 21)
                 + fmt(over(service, completed), 2));
    rep.line("     " + pad("ratio service / scheduler", 40) + pad(fmt(ratio(sent), 2), 21)
             + pad(fmt(ratio(answered), 2), 21) + fmt(ratio(completed), 2));
    const auto rate = [&](bool service) {
        const Stats t = over(service, answered);
        return t.n ? fmtNum(mibPerSecond(size, t.median), 1) + " MiB/s" : std::string("n/a");
    };
    rep.line("     answer throughput: service " + rate(true) + ", scheduler " + rate(false));
    const auto step = [this](std::size_t i) {
        std::vector<double> x;
        for (const Job &j : m_jobs[1])
            if (j.ok)
                x.push_back(j.steps[i]);
        return x.empty() ? std::string("n/a") : fmtNum(statsOf(x).median, 3);
    };
    rep.line("     service's steps (medians, s): connect to the spooler's open " + step(0) + ", open printer " + step(1)
             + ", create job+start doc " + step(2) + ", write " + step(3) + ", finish " + step(4)
             + ", answer read " + step(5));
    const auto median = [this](bool service, JobValue f) {
        const Stats x = over(service, f);
        return x.n ? fmtNum(x.median, 3) : std::string("n/a");
    };
    const JobValue afterAnswer = [](const Job &j) { return j.completed - j.answered; };
    rep.line("     scheduler: answer read after the last byte sent "
             + median(false, [](const Job &j) { return j.answered - j.sent; })
             + " s; CUPS after the answer: service " + median(true, afterAnswer) + ", scheduler "
             + median(false, afterAnswer));
    const auto formats = [this](bool service) {
        std::vector<std::string> seen;
        for (const Job &j : m_jobs[service]) {
            const std::string name = j.cupsFormat.empty() ? "?" : j.cupsFormat;
            if (!contains(seen, name))
                seen.push_back(name);
        }
        std::string text;
        for (const std::string &s : seen)
            text += (text.empty() ? "" : ", ") + s;
        return text;
    };
    rep.line("     the document as CUPS took it: service's jobs " + formats(true) + "; scheduler's jobs "
             + formats(false));
    rep.line("     service VmRSS before the job "
             + fmt(over(true, [](const Job &j) { return j.before / MiB; }), 1) + " MiB, VmHWM during "
             + fmt(over(true, [](const Job &j) { return j.peak / MiB; }), 1) + " MiB, growth "
             + fmt(over(true, [](const Job &j) { return (j.peak - j.before) / MiB; }), 1) + " MiB (limit "
             + sizeText(TargetGrowth) + ")");
    int failed = 0;
    for (const auto &jobs : m_jobs)
        for (const Job &j : jobs)
            failed += j.ok ? 0 : 1;
    rep.line("     jobs in CUPS: " + m_verify.text()
             + (failed ? "; FAILED runs (left out): " + std::to_string(failed) : ""));
    rep.line();
}

void IppJobs::addTargets()
{
    const std::string what = "IPP Print-Job of " + fmtNum(static_cast<double>(m_document->size()) / MiB, 0)
        + " MiB through the service <= " + fmtNum(TargetRatio, 1) + " x the scheduler's own printer";
    const Stats answered = ratio([](const Job &j) { return j.answered; });
    const Stats completed = ratio([](const Job &j) { return j.completed; });
    m_ctx.addTarget({what + ", to the IPP answer", fmt(answered, 2),
                     answered.n > 0 && answered.median <= TargetRatio});
    m_ctx.addTarget({what + ", to completed in CUPS", fmt(completed, 2),
                     completed.n > 0 && completed.median <= TargetRatio});
    const Stats growth = over(true, [](const Job &j) { return j.peak - j.before; });
    m_ctx.addTarget({"service VmHWM during an IPP Print-Job <= VmRSS before + 64 MiB",
                     growth.n > 0 ? "growth " + fmtNum(growth.max / MiB, 1) + " MiB max of runs"
                                  : std::string("no run finished"),
                     growth.n > 0 && growth.max <= static_cast<double>(TargetGrowth)});
}

} // namespace bench
