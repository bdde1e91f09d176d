// Fuzzes JobBuffer with sequences of append, reserveTail + commit and
// reservations that cannot be had, against a std::string holding what the
// buffer must hold. After every step: the size, the emptiness, the bytes
// (all of them whenever the block moved), reserveTail pointing at the end,
// the whole reserved room writable (the address sanitizer watches), and a
// failed reservation raising std::bad_alloc and leaving the bytes alone.

#include "FuzzCheck.h"

#include "job/JobBuffer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

// A reservation the allocator cannot serve must come back as a null block
// (which the buffer turns into std::bad_alloc), not end the process.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

constexpr int MaxSteps = 64;
// Above the size where the buffer asks for huge pages, below the fuzzer's
// memory limit with the model beside it.
constexpr std::size_t MaxBytes = 40u * 1024 * 1024;

void checkAll(const JobBuffer &buffer, const std::string &model)
{
    FUZZ_CHECK(buffer.size() == model.size());
    FUZZ_CHECK(buffer.isEmpty() == model.empty());
    if (!model.empty())
        FUZZ_CHECK(std::memcmp(buffer.data(), model.data(), model.size()) == 0);
}

void checkFrom(const JobBuffer &buffer, const std::string &model, std::size_t from)
{
    FUZZ_CHECK(buffer.size() == model.size());
    FUZZ_CHECK(buffer.isEmpty() == model.empty());
    if (from < model.size())
        FUZZ_CHECK(std::memcmp(buffer.data() + from, model.data() + from, model.size() - from) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    JobBuffer buffer;
    std::string model;
    checkAll(buffer, model);

    for (int step = 0; step < MaxSteps && in.remaining_bytes() > 0; ++step) {
        const char *before = buffer.data();
        const std::size_t oldSize = model.size();
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: { // a few bytes of the input
            const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 300));
            buffer.append(bytes.data(), bytes.size());
            model += bytes;
            break;
        }
        case 1: { // a long run of one byte
            const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 300000);
            if (model.size() + n > MaxBytes)
                break;
            const std::string bytes(n, static_cast<char>(in.ConsumeIntegral<std::uint8_t>()));
            buffer.append(bytes.data(), bytes.size());
            model += bytes;
            break;
        }
        case 2: { // reserve, write part of the room, commit that part
            const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 300000);
            const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, n);
            if (model.size() + n > MaxBytes)
                break;
            char *tail = buffer.reserveTail(n);
            FUZZ_CHECK(tail == buffer.data() + buffer.size());
            if (n > 0) {
                FUZZ_CHECK(tail != nullptr);
                tail[n - 1] = 'z'; // the end of the room is ours as well
            }
            const char fill = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
            for (std::size_t i = 0; i < k; ++i)
                tail[i] = static_cast<char>(fill + static_cast<char>(i));
            buffer.commit(k);
            for (std::size_t i = 0; i < k; ++i)
                model += static_cast<char>(fill + static_cast<char>(i));
            break;
        }
        case 3: { // a reservation of any size up to the limit, nothing committed
            const int bits = in.ConsumeIntegralInRange<int>(0, 26);
            const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, std::size_t(1) << bits);
            if (model.size() + n > MaxBytes)
                break;
            char *tail = buffer.reserveTail(n);
            FUZZ_CHECK(tail == buffer.data() + buffer.size());
            if (n > 0) {
                tail[0] = 'a';
                tail[n - 1] = 'z';
            }
            break;
        }
        case 4: { // a reservation that cannot be had
            const std::size_t room = SIZE_MAX - model.size();
            std::size_t n = 0;
            switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: n = SIZE_MAX; break;
            case 1: n = room; break;                 // the end would be SIZE_MAX itself
            case 2: n = room / 2 + 1; break;
            case 3: n = std::size_t(1) << 50; break; // beyond any allocator
            case 4: n = room - in.ConsumeIntegralInRange<std::size_t>(0, 1024); break;
            }
            bool refused = false;
            try {
                buffer.reserveTail(n);
            } catch (const std::bad_alloc &) {
                refused = true;
            }
            FUZZ_CHECK_MSG(refused, "reserveTail(" + std::to_string(n) + ") with " + std::to_string(model.size())
                                        + " bytes held did not raise std::bad_alloc");
            FUZZ_CHECK(buffer.data() == before);
            break;
        }
        case 5: { // nothing at all
            FUZZ_CHECK(buffer.reserveTail(0) == buffer.data() + buffer.size());
            buffer.commit(0);
            buffer.append(nullptr, 0);
            break;
        }
        }
        if (buffer.data() != before)
            checkAll(buffer, model); // moved: every byte must have come along
        else
            checkFrom(buffer, model, oldSize);
    }
    checkAll(buffer, model);
    return 0;
}
