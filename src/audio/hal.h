#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace calmport {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;

// Four-character codes: the first character is the most significant byte.
constexpr std::uint32_t fourCC(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

struct PropertyAddress
{
    std::uint32_t selector = 0;
    std::uint32_t scope = 0;
    std::uint32_t element = 0;
};

namespace HalSelector {
inline constexpr std::uint32_t devices = fourCC("dev#");
inline constexpr std::uint32_t defaultInput = fourCC("dIn ");
inline constexpr std::uint32_t defaultOutput = fourCC("dOut");
inline constexpr std::uint32_t name = fourCC("lnam");
inline constexpr std::uint32_t uid = fourCC("uid ");
inline constexpr std::uint32_t transport = fourCC("tran");
inline constexpr std::uint32_t streams = fourCC("stm#");
inline constexpr std::uint32_t nominalSampleRate = fourCC("nsrt");
inline constexpr std::uint32_t availableSampleRates = fourCC("nsr#");
inline constexpr std::uint32_t isRunningSomewhere = fourCC("gone");
} // namespace HalSelector

namespace HalScope {
inline constexpr std::uint32_t global = fourCC("glob");
inline constexpr std::uint32_t input = fourCC("inpt");
inline constexpr std::uint32_t output = fourCC("outp");
} // namespace HalScope

namespace HalTransport {
inline constexpr std::uint32_t bluetooth = fourCC("blue");
inline constexpr std::uint32_t bluetoothLE = fourCC("blea");
inline constexpr std::uint32_t builtIn = fourCC("bltn");
inline constexpr std::uint32_t usb = fourCC("usb ");
inline constexpr std::uint32_t hdmi = fourCC("hdmi");
} // namespace HalTransport

inline constexpr OSStatus halNoError = 0;

// One entry of the available-rates property (16 bytes).
struct AudioValueRange
{
    double mMinimum = 0;
    double mMaximum = 0;
};

// The audio hardware layer: three property operations and change listeners. Status 0 means
// success. Data layouts: device lists and default devices are arrays of AudioObjectID;
// "tran" and "gone" are one std::uint32_t; "nsrt" is one double; "nsr#" is an array of
// AudioValueRange; "stm#" only answers its size (0 = no streams in that scope); string
// properties ("lnam", "uid ") fill one QString object that the caller owns (the buffer is a
// QString and its size sizeof(QString)).
// Every operation may be called from any thread and returns promptly.
class Hal
{
public:
    static constexpr AudioObjectID systemObject = 1;

    virtual ~Hal() = default;

    virtual OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size) = 0;
    virtual OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t size, const void *data) = 0;

    // Calls `block` on `context`'s thread each time the property changes. Never removed
    // while `context` lives.
    virtual void addPropertyListener(AudioObjectID object, const PropertyAddress &address, QObject *context, std::function<void()> block) = 0;
};

} // namespace calmport
