/*
 * Fills one block with test data, sends it through the service once and reports the end-to-end
 * time, the phases and the service child's peak memory.
 */
#include "ProfileRun.h"

namespace bench {

void ProfileRun::run()
{
    const std::size_t size = m_ctx.quick() ? 64 * MiB : 512 * MiB;
    progress("profile run: one job of " + sizeText(size));
    Block payload(size);
    fillPayload(payload.data(), size, 4000, 0);
    // Carries the same numbers, 4000 and 0, that filled the payload, beside the bytes themselves;
    // payload has to outlive the run, since only its pointer is handed over.
    const Expected expected{4000, 0, payload.data(), size};
    m_ctx.report().line("PROFILE RUN: one job of " + sizeText(size) + " through the service");
    const Sample s = m_ctx.runService(payload.data(), size, expected);
    m_ctx.report().line("   ok " + std::to_string(s.ok) + ", end to end " + fmtNum(s.total, 3)
                        + ", receive " + fmtNum(s.phase[0], 3) + ", open printer "
                        + fmtNum(s.phase[1], 3) + ", create job+start doc " + fmtNum(s.phase[2], 3)
                        + ", write " + fmtNum(s.phase[3], 3) + ", finish " + fmtNum(s.phase[4], 3)
                        + ", CUPS after queued " + fmtNum(s.phase[5], 3) + "; VmHWM "
                        + fmtNum(s.peak / MiB, 1) + " MiB");
}

} // namespace bench
