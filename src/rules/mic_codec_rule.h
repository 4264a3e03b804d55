#pragma once

#include "engine/rule.h"

namespace calmport {

class AudioSystem;

// A Bluetooth microphone holds the headset in its two-way call mode while a built-in
// microphone could take over. The fix makes the built-in microphone the default input.
class MicCodecRule final : public Rule
{
public:
    explicit MicCodecRule(AudioSystem &audio) : m_audio(audio) {}

    QString id() const override { return QStringLiteral("mic-codec"); }
    QString title() const override { return QStringLiteral("Bluetooth mic is lowering sound quality"); }
    RuleKind kind() const override { return RuleKind::MicCodec; }
    bool detect() const override;
    QCoro::Task<FixOutcome> fix() const override;

private:
    static QCoro::Task<FixOutcome> switchInput(AudioSystem *audio);

    AudioSystem &m_audio;
};

} // namespace calmport
