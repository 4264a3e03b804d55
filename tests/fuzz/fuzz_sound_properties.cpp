// What the sound server says of a device: any property values give a well-formed address
// or none. Each input line is one property, its first byte choosing the key.
#include "fuzz_support.h"

#include "audio/classification.h"

#include <QRegularExpression>

using namespace calmport;
using namespace calmport::fuzz;

namespace {

bool isAddress(const std::optional<QString> &address)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    return !address || form.match(*address).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QString> &keys = Classification::keys();
    Classification::Properties properties;
    for (const QByteArray &line : bytes(data, size).split('\n')) {
        if (line.isEmpty())
            continue;
        const QString value = QString::fromUtf8(line.mid(1));
        properties.insert(keys.at(quint8(line.at(0)) % keys.size()), value);
        CALMPORT_FUZZ_CHECK(isAddress(Classification::addressInName(value)));
        (void)profileKind(value);
    }
    CALMPORT_FUZZ_CHECK(isAddress(Classification::bluetoothAddress(properties)));
    for (const ProfileKind card : {ProfileKind::Other, ProfileKind::LeAudio, ProfileKind::A2dp})
        (void)Classification::transport(properties, card);
    return 0;
}
