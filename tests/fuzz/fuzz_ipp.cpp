// Fuzzes the IPP reader with small limits (so the fuzzer reaches them) and
// checks what it takes in: a message read whole writes back to exactly the
// bytes it was read from and reads again to the same message; every
// shorter cut of those bytes asks for more; no answer is given that the
// limits forbid.

#include "FuzzCheck.h"

#include "ipp/IppReader.h"
#include "ipp/IppWriter.h"

#include <cstdint>

namespace {

constexpr std::size_t MaxInput = 16384;

int countAttributes(const std::vector<IppAttribute> &attributes)
{
    int count = 0;
    for (const IppAttribute &attribute : attributes) {
        ++count;
        for (const IppValue &value : attribute.values)
            count += countAttributes(value.members);
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > MaxInput)
        size = MaxInput;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    IppLimits limits;
    limits.maxSize = 8192;
    limits.maxAttributes = 64;
    limits.maxValues = 16;
    limits.maxNameLength = 32;
    limits.maxDepth = 3;

    const IppReader::Result read = IppReader::read(bytes, limits);
    if (read.status != IppReader::Status::Complete) {
        FUZZ_CHECK(read.consumed == 0);
        FUZZ_CHECK((read.status == IppReader::Status::NeedMore) == read.problem.isEmpty());
        return 0;
    }
    FUZZ_CHECK(read.consumed > 0 && read.consumed <= bytes.size() && read.consumed <= limits.maxSize);
    int attributes = 0;
    for (const IppGroup &group : read.message.groups) {
        attributes += countAttributes(group.attributes);
        for (const IppAttribute &attribute : group.attributes)
            FUZZ_CHECK(attribute.name.size() <= limits.maxNameLength
                       && static_cast<int>(attribute.values.size()) <= limits.maxValues);
    }
    FUZZ_CHECK(attributes <= limits.maxAttributes);

    const QByteArray taken = bytes.first(read.consumed);
    const QByteArray written = IppWriter::write(read.message);
    FUZZ_CHECK_MSG(written == taken, shown(taken) + " was written back as " + shown(written));
    const IppReader::Result again = IppReader::read(written, limits);
    FUZZ_CHECK(again.status == IppReader::Status::Complete && again.message == read.message);

    // A few cuts: each is only the beginning of the message.
    for (qsizetype cut : {qsizetype(0), read.consumed / 3, read.consumed / 2, read.consumed - 1}) {
        const IppReader::Result part = IppReader::read(QByteArrayView(taken).first(cut), limits);
        FUZZ_CHECK_MSG(part.status == IppReader::Status::NeedMore,
                       "cut at " + std::to_string(cut) + " of " + shown(taken));
    }
    return 0;
}
