#include "headset_id.h"

#include "audio/audio_device.h"
#include "audio/classification.h"
#include "audio/sound_types.h"

namespace calmport {

HeadsetId HeadsetId::fromAddress(QStringView address)
{
    const auto found = Classification::addressInName(address.trimmed().toString());
    // Only an address, not a name with one inside: that is for `of` to read.
    if (!found || found->size() != address.trimmed().size())
        return {};
    return HeadsetId(*found, true);
}

HeadsetId HeadsetId::of(const AudioDevice &device)
{
    if (!device.isBluetooth())
        return {};
    if (const HeadsetId id = fromAddress(device.bluetoothAddress); id.isValid())
        return id;
    if (const auto inName = Classification::addressInName(device.name))
        return HeadsetId(*inName, true);
    // Prefixed, so that no name can pass for an address.
    if (!device.card.isEmpty())
        return HeadsetId(QStringLiteral("card:") + device.card, false);
    return device.name.isEmpty() ? HeadsetId() : HeadsetId(QStringLiteral("device:") + device.name, false);
}

HeadsetId HeadsetId::of(const Card &card)
{
    return fromAddress(card.bluetoothAddress);
}

} // namespace calmport
