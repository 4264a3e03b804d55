/*
 * Builds a one-line description of a headset's audio by finding its card by address, then the
 * card's first sink, and joining the mode, codec and rate that are known. A part that is unknown
 * is dropped together with its separator, so the line can shrink to a single part or to nothing.
 */
#include "headset_mode.h"

#include <QHash>
#include <QLocale>

namespace calmport {
namespace {

// Other has no name for people, so it yields an empty string, which headsetMode() leaves out.
QString modeName(ProfileKind kind)
{
    switch (kind) {
    case ProfileKind::HighQuality:
        return QStringLiteral("High quality");
    case ProfileKind::Call:
        return QStringLiteral("Call mode");
    case ProfileKind::LeAudio:
        return QStringLiteral("LE audio");
    case ProfileKind::Off:
        return QStringLiteral("Off");
    case ProfileKind::Other:
        break;
    }
    return {};
}

QString rateName(quint32 rate)
{
    // A rate of 0 counts as unknown and must not be shown as "0 kHz".
    if (rate == 0)
        return {};
    // 44100 reads "44.1 kHz", 48000 "48 kHz".
    return QLocale::c().toString(rate / 1000.0, 'g', 4) + QStringLiteral(" kHz");
}

} // namespace

QString codecName(const QString &serverName)
{
    static const QHash<QString, QString> known = {
        {QStringLiteral("sbc"), QStringLiteral("SBC")},         {QStringLiteral("sbc_xq"), QStringLiteral("SBC-XQ")},
        {QStringLiteral("msbc"), QStringLiteral("mSBC")},       {QStringLiteral("cvsd"), QStringLiteral("CVSD")},
        {QStringLiteral("aac"), QStringLiteral("AAC")},         {QStringLiteral("aptx"), QStringLiteral("aptX")},
        {QStringLiteral("aptx_hd"), QStringLiteral("aptX HD")}, {QStringLiteral("aptx_ll"), QStringLiteral("aptX LL")},
        {QStringLiteral("ldac"), QStringLiteral("LDAC")},       {QStringLiteral("lc3"), QStringLiteral("LC3")},
        {QStringLiteral("lc3plus_h3"), QStringLiteral("LC3plus")}, {QStringLiteral("faststream"), QStringLiteral("FastStream")},
        {QStringLiteral("opus_05"), QStringLiteral("Opus")},
    };
    // Spaces and case are ignored, so " SBC_XQ " finds "SBC-XQ". A codec missing from the table is
    // shown as its key in capitals, and an empty name stays empty.
    const QString key = serverName.trimmed().toLower();
    return known.value(key, key.toUpper());
}

QString headsetMode(const SoundServer &server, const QString &address)
{
    // Without this check an empty address would match a card that has no Bluetooth address.
    if (address.isEmpty())
        return {};
    for (const Card &card : server.cards()) {
        if (card.bluetoothAddress.compare(address, Qt::CaseInsensitive) != 0)
            continue;
        QStringList parts;
        if (const QString mode = modeName(card.activeKind()); !mode.isEmpty())
            parts.append(mode);
        for (const SoundDevice &device : server.devices()) {
            // Sources are passed over, so the codec and rate come from the playback side.
            if (device.kind != DeviceKind::Sink || device.card != card.name)
                continue;
            if (!device.codec.isEmpty())
                parts.append(codecName(device.codec));
            if (const QString rate = rateName(device.rate); !rate.isEmpty())
                parts.append(rate);
            // Only the first sink of the card is described; a second one would repeat the codec
            // and rate.
            break;
        }
        return parts.join(QStringLiteral(" · "));
    }
    return {};
}

} // namespace calmport
