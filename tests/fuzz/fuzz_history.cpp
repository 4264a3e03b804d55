// A stored history: decoding never fails on any bytes, and what it kept survives a round trip.
#include "fuzz_support.h"

#include "core/history.h"

using namespace calmport;
using namespace calmport::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto decoded = History::decode(bytes(data, size));
    if (!decoded)
        return 0;
    const auto again = History::decode(History::encode(decoded->entries));
    CALMPORT_FUZZ_CHECK(again && again->dropped == 0);
    CALMPORT_FUZZ_CHECK(again->entries == decoded->entries);
    return 0;
}
