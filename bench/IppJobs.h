#pragma once
// 10. IPP: one Print-Job of a 100-page PWG raster document through the
// service's IPP printer against the same request to the scheduler's own
// IPP printer for the same queue, interleaved: the time to the answer and
// to the job completed in CUPS, where the service's time goes, and the
// service process's peak resident memory against its memory before.

#include "BenchContext.h"
#include "IppPost.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class IppJobs
{
public:
    explicit IppJobs(BenchContext &context) : m_ctx(context) {}
    void run();

private:
    struct Job
    {
        bool ok = false;
        // From the connect (s): the document's last byte taken by the
        // kernel, the IPP answer read, the job completed in CUPS.
        double sent = 0, answered = 0, completed = 0;
        // The service's steps (s): from the connect to the spooler's open
        // (the document whole, where the service keeps it until then), open
        // printer, create job and start document, write, finish, the answer
        // read after the finish.
        std::array<double, 6> steps{};
        double before = 0, peak = 0; // the service child's VmRSS before, VmHWM during (bytes)
        std::string cupsFormat;      // the format CUPS gave the job's document
    };
    using JobValue = double (*)(const Job &);

    bool makeDocument();
    bool chooseFormat();
    Job printOnce(bool service);
    Stats over(bool service, JobValue f) const;
    Stats ratio(JobValue f) const;
    void report();
    void addTargets();

    BenchContext &m_ctx;
    std::unique_ptr<Block> m_document;
    int m_pages = 0;
    IppEndpoint m_service, m_direct;
    std::string m_format;
    std::string m_offered; // what each side offers, for the report
    std::vector<Job> m_jobs[2]; // [1]: through the service
    Verify m_verify;
};

} // namespace bench
