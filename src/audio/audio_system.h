#pragma once

#include "audio_device.h"
#include "hal.h"

#include <QList>

#include <optional>

namespace calmport {

// Stateless operations on the audio hardware layer. Nothing is cached: every answer asks the
// layer afresh. Failures are absent values, empty lists or false. Callable from any thread.
class AudioSystem
{
public:
    explicit AudioSystem(Hal &hal) : m_hal(hal) {}

    static constexpr AudioObjectID system = Hal::systemObject;
    static PropertyAddress address(std::uint32_t selector, std::uint32_t scope = HalScope::global) { return {selector, scope, 0}; }

    QList<AudioDevice> allDevices() const;
    std::optional<AudioDevice> device(AudioObjectID id) const;
    std::optional<AudioDevice> defaultInput() const;
    std::optional<AudioDevice> defaultOutput() const;
    std::optional<AudioDevice> builtInInput() const;
    std::optional<AudioDevice> builtInOutput() const;
    bool setDefaultInput(const AudioDevice &device) const;
    bool setDefaultOutput(const AudioDevice &device) const;
    std::optional<double> sampleRate(const AudioDevice &device) const;
    bool setSampleRate(const AudioDevice &device, double rate) const;
    QList<double> availableSampleRates(const AudioDevice &device) const;
    bool isRunning(const AudioDevice &device) const;

    Hal &hal() const { return m_hal; }

private:
    std::optional<QString> string(AudioObjectID object, std::uint32_t selector) const;
    std::optional<AudioDevice> defaultDevice(std::uint32_t selector) const;
    // The first built-in device that has the given direction.
    std::optional<AudioDevice> builtIn(bool AudioDevice::*has) const;
    bool setDefaultDevice(std::uint32_t selector, const AudioDevice &device) const;

    Hal &m_hal;
};

} // namespace calmport
