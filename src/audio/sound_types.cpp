/*
 * Sorts card profiles into kinds by name alone and finds a card's profile by its exact name.
 */
#include "sound_types.h"

namespace calmport {

ProfileKind profileKind(const QString &profileName)
{
    if (profileName == u"off")
        return ProfileKind::Off;
    // Names with hyphens match by prefix, so "headset-head-unit-msbc" counts too, while those with
    // underscores must match whole. A name that fits no test ends as Other.
    if (profileName.startsWith(u"headset-head-unit") || profileName == u"handsfree_head_unit" || profileName == u"headset_head_unit")
        return ProfileKind::HeadsetHandsFree;
    if (profileName.startsWith(u"a2dp-sink") || profileName == u"a2dp_sink")
        return ProfileKind::A2dp;
    if (profileName.startsWith(u"bap-"))
        return ProfileKind::LeAudio;
    return ProfileKind::Other;
}

bool isHighQuality(ProfileKind kind)
{
    return kind == ProfileKind::A2dp || kind == ProfileKind::LeAudio;
}

std::optional<CardProfile> Card::profile(const QString &profileName) const
{
    for (const CardProfile &candidate : profiles) {
        if (candidate.name == profileName)
            return candidate;
    }
    return std::nullopt;
}

} // namespace calmport
