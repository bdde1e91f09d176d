/*
 * Compares the job files the spooler kept with what was sent and condenses the result into counts.
 * verifySpooled() finds the sent job behind each file by the tag at its start and then compares
 * the bytes, while verifyDocument() compares each file with one document. Both walk jobStates()
 * and skip ids up to baseId, so baseId has to be noted before the batch is sent. Results of
 * several batches can be summed with add(), then judged by clean() and printed by text().
 */
#include "Verify.h"

#include "BenchUtil.h"
#include "CupsTools.h"

#include <cstdio>
#include <map>
#include <utility>

#include <unistd.h>

namespace bench {

void Verify::add(const Verify &v)
{
    expected += v.expected;
    jobs += v.jobs;
    intact += v.intact;
    altered += v.altered;
    missing += v.missing;
    duplicated += v.duplicated;
    unfinished += v.unfinished;
}

// If A and B were sent and A, A, B spooled, intact is 2 as expected, but jobs is 3 and duplicated
// 1, so the result is not clean. A default Verify, all zeros, is clean.
bool Verify::clean() const
{
    return intact == expected && jobs == expected && altered == 0 && missing == 0 && duplicated == 0
        && unfinished == 0;
}

std::string Verify::text() const
{
    return std::to_string(intact) + "/" + std::to_string(expected) + " intact, "
        + std::to_string(jobs) + " jobs, " + std::to_string(missing) + " lost, "
        + std::to_string(altered) + " altered, " + std::to_string(duplicated) + " duplicated, "
        + std::to_string(unfinished) + " not completed";
}

namespace {

using Index = std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t>;

// The tag at the start of a kept job file.
bool fileTag(const std::string &path, std::uint32_t *run, std::uint32_t *client)
{
    char head[64] = {};
    std::FILE *f = std::fopen(path.c_str(), "rb");
    const std::size_t got = f ? std::fread(head, 1, sizeof head, f) : 0;
    if (f)
        std::fclose(f);
    return readTag(head, got, run, client);
}

bool matches(const std::string &path, const Expected &e, std::vector<char> &scratch)
{
    if (e.data)
        return fileEquals(path, e.data, e.size);
    // Tested first so that a file of the wrong length is refused without making the payload again.
    if (fileSize(path) != e.size)
        return false;
    scratch.resize(e.size);
    fillPayload(scratch.data(), e.size, e.run, e.client);
    return fileEquals(path, scratch.data(), e.size);
}

} // namespace

Verify verifySpooled(const std::string &cupsDir, int baseId, const std::vector<Expected> &expected,
                     bool deleteFiles)
{
    Verify v;
    v.expected = static_cast<int>(expected.size());
    Index index;
    // Each run and client pair must occur once in expected: a repeated pair overwrites the earlier
    // index, and the earlier entry then counts as missing.
    for (std::size_t i = 0; i < expected.size(); ++i)
        index[{expected[i].run, expected[i].client}] = i;
    std::vector<int> seen(expected.size(), 0);
    std::vector<char> scratch;
    for (const auto &[id, state] : jobStates()) {
        if (id <= baseId)
            continue;
        ++v.jobs;
        if (state != IPP_JSTATE_COMPLETED)
            ++v.unfinished;
        const std::string path = spoolFile(cupsDir, id);
        std::uint32_t run = 0, client = 0;
        // An unknown tag and a known tag with different bytes both end as altered. With two jobs
        // sent and one file damaged, the counts are intact 1, altered 1, missing 1.
        const auto it = fileTag(path, &run, &client) ? index.find({run, client}) : index.end();
        if (it != index.end() && matches(path, expected[it->second], scratch))
            ++seen[it->second];
        else
            ++v.altered;
        if (deleteFiles)
            ::unlink(path.c_str());
    }
    // Counts sent jobs, not files, so intact plus missing equals expected.
    for (int n : seen) {
        if (n == 0)
            ++v.missing;
        else
            ++v.intact;
        if (n > 1)
            ++v.duplicated;
    }
    return v;
}

Verify verifyDocument(const std::string &cupsDir, int baseId, const char *data, std::size_t size,
                      bool deleteFiles)
{
    Verify v;
    v.expected = 1;
    int seen = 0;
    for (const auto &[id, state] : jobStates()) {
        if (id <= baseId)
            continue;
        ++v.jobs;
        if (state != IPP_JSTATE_COMPLETED)
            ++v.unfinished;
        const std::string path = spoolFile(cupsDir, id);
        if (fileEquals(path, data, size))
            ++seen;
        else
            ++v.altered;
        if (deleteFiles)
            ::unlink(path.c_str());
    }
    // Three jobs of which two hold the document give jobs 3, altered 1, intact 1 and duplicated 1.
    v.intact = seen > 0 ? 1 : 0;
    v.missing = seen == 0 ? 1 : 0;
    v.duplicated = seen > 1 ? 1 : 0;
    return v;
}

} // namespace bench
