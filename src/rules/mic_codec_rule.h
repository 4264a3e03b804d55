#pragma once

#include "audio/audio_device.h"
#include "audio/sound_types.h"
#include "core/say_once.h"
#include "engine/rule.h"

#include <chrono>
#include <optional>

namespace calmport {

class AudioSystem;
class Clock;
class Headsets;

// A Bluetooth microphone as the default input holds the headset in its call profile (or
// something records from it) while another microphone could take over, and the headset could
// play in high quality. The fix makes the microphone that MicrophoneFallback chooses the
// default input; it never unmutes one. The recordings that follow
// the default go along (one that chose the headset's microphone stays) and, once the server
// reports that nothing records from the headset any more, its card goes back to its
// high-quality profile, noted in `Headsets` as the stuck rule's fix notes it. A level
// meter records nothing. When the user puts the default input back on the headset soon after,
// or picked its call profile, that is their choice: shown, and left alone by automatic fixing.
class MicCodecRule final : public Rule
{
public:
    // `headsets` is the stuck rule's too, so a return to the call profile after this fix is a
    // choice there as well.
    MicCodecRule(AudioSystem &audio, Headsets &headsets, Clock &clock);

    QString id() const override { return QStringLiteral("mic-codec"); }
    QString title() const override { return QStringLiteral("Bluetooth mic is lowering sound quality"); }
    bool detect() const override;
    QCoro::Task<FixOutcome> fix() const override;
    QString detail() const override;
    QString choice() const override;
    QString whyNotFixable() const override;

private:
    // How long the server may take to report the recordings moved (by us, or by PulseAudio
    // with the default).
    static constexpr std::chrono::milliseconds serverMoves = std::chrono::seconds{2};
    // How long a session manager that switches headsets for calls may take to switch back
    // (WirePlumber waits 2 s after the last recording).
    static constexpr std::chrono::milliseconds policyRestores = std::chrono::seconds{5};

    QCoro::Task<> freeHeadset(AudioDevice microphone, std::optional<Card> card, AudioDevice replacement) const;

    AudioSystem &m_audio;
    Headsets &m_headsets;
    Clock &m_clock;
    mutable SayOnce m_nothingToGain; // the microphone last logged as costing nothing
};

} // namespace calmport
