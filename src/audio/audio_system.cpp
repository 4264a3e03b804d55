#include "audio_system.h"

#include <vector>

namespace calmport {
namespace {

// A property holding an array of T: its size first, then that many elements (fewer when the
// hardware changed in between). Empty on any failure.
template<typename T>
std::vector<T> readArray(Hal &hal, AudioObjectID object, const PropertyAddress &where)
{
    std::uint32_t size = 0;
    if (hal.getPropertyDataSize(object, where, &size) != halNoError)
        return {};
    const std::size_t count = size / sizeof(T);
    if (count == 0)
        return {};
    std::vector<T> values(count);
    size = std::uint32_t(count * sizeof(T));
    if (hal.getPropertyData(object, where, &size, values.data()) != halNoError)
        return {};
    values.resize(size / sizeof(T));
    return values;
}

} // namespace

std::optional<QString> AudioSystem::string(AudioObjectID object, std::uint32_t selector) const
{
    QString value;
    std::uint32_t size = sizeof(QString);
    const PropertyAddress where = address(selector);
    if (m_hal.getPropertyData(object, where, &size, &value) != halNoError || size != sizeof(QString))
        return std::nullopt;
    return value;
}

std::optional<AudioDevice> AudioSystem::device(AudioObjectID id) const
{
    if (id == 0)
        return std::nullopt;
    const auto name = string(id, HalSelector::name);
    if (!name)
        return std::nullopt;
    AudioDevice result;
    result.id = id;
    result.name = *name;
    result.uid = string(id, HalSelector::uid).value_or(QString());

    std::uint32_t transport = 0;
    std::uint32_t size = sizeof(transport);
    if (m_hal.getPropertyData(id, address(HalSelector::transport), &size, &transport) == halNoError)
        result.transport = transport;

    std::uint32_t streams = 0;
    result.hasInput = m_hal.getPropertyDataSize(id, address(HalSelector::streams, HalScope::input), &streams) == halNoError && streams != 0;
    streams = 0;
    result.hasOutput = m_hal.getPropertyDataSize(id, address(HalSelector::streams, HalScope::output), &streams) == halNoError && streams != 0;
    return result;
}

QList<AudioDevice> AudioSystem::allDevices() const
{
    QList<AudioDevice> devices;
    for (const AudioObjectID id : readArray<AudioObjectID>(m_hal, system, address(HalSelector::devices))) {
        if (auto found = device(id))
            devices.append(*found);
    }
    return devices;
}

std::optional<AudioDevice> AudioSystem::defaultDevice(std::uint32_t selector) const
{
    AudioObjectID id = 0;
    std::uint32_t size = sizeof(id);
    if (m_hal.getPropertyData(system, address(selector), &size, &id) != halNoError)
        return std::nullopt;
    return device(id);
}

std::optional<AudioDevice> AudioSystem::defaultInput() const
{
    return defaultDevice(HalSelector::defaultInput);
}

std::optional<AudioDevice> AudioSystem::defaultOutput() const
{
    return defaultDevice(HalSelector::defaultOutput);
}

std::optional<AudioDevice> AudioSystem::builtIn(bool AudioDevice::*has) const
{
    for (const AudioDevice &candidate : allDevices()) {
        if (candidate.isBuiltIn() && candidate.*has)
            return candidate;
    }
    return std::nullopt;
}

std::optional<AudioDevice> AudioSystem::builtInInput() const
{
    return builtIn(&AudioDevice::hasInput);
}

std::optional<AudioDevice> AudioSystem::builtInOutput() const
{
    return builtIn(&AudioDevice::hasOutput);
}

bool AudioSystem::setDefaultDevice(std::uint32_t selector, const AudioDevice &device) const
{
    const AudioObjectID id = device.id;
    return m_hal.setPropertyData(system, address(selector), sizeof(id), &id) == halNoError;
}

bool AudioSystem::setDefaultInput(const AudioDevice &device) const
{
    return setDefaultDevice(HalSelector::defaultInput, device);
}

bool AudioSystem::setDefaultOutput(const AudioDevice &device) const
{
    return setDefaultDevice(HalSelector::defaultOutput, device);
}

std::optional<double> AudioSystem::sampleRate(const AudioDevice &device) const
{
    double rate = 0;
    std::uint32_t size = sizeof(rate);
    if (m_hal.getPropertyData(device.id, address(HalSelector::nominalSampleRate), &size, &rate) != halNoError)
        return std::nullopt;
    return rate;
}

bool AudioSystem::setSampleRate(const AudioDevice &device, double rate) const
{
    return m_hal.setPropertyData(device.id, address(HalSelector::nominalSampleRate), sizeof(rate), &rate) == halNoError;
}

QList<double> AudioSystem::availableSampleRates(const AudioDevice &device) const
{
    QList<double> rates;
    for (const AudioValueRange &range : readArray<AudioValueRange>(m_hal, device.id, address(HalSelector::availableSampleRates)))
        rates.append(range.mMinimum);
    return rates;
}

bool AudioSystem::isRunning(const AudioDevice &device) const
{
    std::uint32_t running = 0;
    std::uint32_t size = sizeof(running);
    return m_hal.getPropertyData(device.id, address(HalSelector::isRunningSomewhere), &size, &running) == halNoError && running != 0;
}

} // namespace calmport
