#pragma once
// What the spooler holds for a batch of jobs, compared with what was sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One job sent: its tag and its bytes. Without data the bytes are made
// again from the tag (fillPayload), so a large batch need not stay in memory.
struct Expected
{
    std::uint32_t run = 0, client = 0;
    const char *data = nullptr;
    std::size_t size = 0;
};

struct Verify
{
    int expected = 0;
    int jobs = 0;       // jobs the scheduler created for the batch
    int intact = 0;     // completed, and the kept job file equals what was sent
    int altered = 0;    // a job file that differs from every job sent
    int missing = 0;    // sent, but no intact job carries it
    int duplicated = 0; // carried by more than one job
    int unfinished = 0; // jobs not in the state "completed"

    void add(const Verify &v);
    bool clean() const;
    std::string text() const;
};

// Checks the jobs the scheduler created after baseId (their kept job files
// in cupsDir) against what was sent; deletes the files when asked.
Verify verifySpooled(const std::string &cupsDir, int baseId, const std::vector<Expected> &expected,
                     bool deleteFiles);
// The same for one document that carries no tag (a file format of its
// own): the jobs after baseId, of which exactly one should hold it.
Verify verifyDocument(const std::string &cupsDir, int baseId, const char *data, std::size_t size,
                      bool deleteFiles);

} // namespace bench
