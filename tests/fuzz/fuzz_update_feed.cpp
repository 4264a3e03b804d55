// The update feed's document, and the order of the versions it names: three versions on
// the input's first three lines must order as a total order does.
#include "fuzz_support.h"

#include "updates/release_feed.h"
#include "updates/version_order.h"

using namespace calmport;
using namespace calmport::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = bytes(data, size);
    if (const auto release = decodeFeed(input))
        CALMPORT_FUZZ_CHECK(release->url.isValid() && !release->url.isRelative());

    const QStringList lines = QString::fromUtf8(input).split(u'\n');
    const QString a = lines.value(0);
    const QString b = lines.value(1);
    const QString c = lines.value(2);
    CALMPORT_FUZZ_CHECK(compareVersions(a, a) == std::strong_ordering::equal);
    const auto ab = compareVersions(a, b);
    CALMPORT_FUZZ_CHECK(0 <=> ab == compareVersions(b, a));
    const auto bc = compareVersions(b, c);
    if (ab != std::strong_ordering::greater && bc != std::strong_ordering::greater)
        CALMPORT_FUZZ_CHECK(compareVersions(a, c) != std::strong_ordering::greater);
    return 0;
}
