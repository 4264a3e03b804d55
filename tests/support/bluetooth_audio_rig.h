#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace calmport::test {

// Drives one headset of the simulated BlueZ (tests/bluetooth/bluez_sim) on the private system
// bus, the one the sound server's Bluetooth support and Calmport's BlueZ backend both use.
// Each call returns once the simulation answered; waitFor() follows its AudioChanged signals.
class BluetoothAudioRig final : public QObject
{
    Q_OBJECT

public:
    static const QString a2dpSinkUuid; // the headset's A2DP sink role
    static const QString hfpUuid;      // the headset's hands-free role

    // The simulation's AudioState of the headset.
    struct State
    {
        bool connected = false;
        QString a2dp;            // disconnected, connecting, idle, pending, active
        bool a2dpAvailable = true;
        QString transport;       // MediaTransport1 path while A2DP is configured
        QString hfp;             // disconnected, connecting, connected (AT exchange done)
        QString hfpCodec;        // what the headset offers: cvsd, msbc
        QString hfpSelectedCodec; // what the gateway chose, or empty
        QStringList le;          // an LE Audio headset's configured streams: "sink", "source"

        bool a2dpUp() const { return a2dp != QLatin1String("disconnected") && a2dp != QLatin1String("connecting"); }
        bool hfpUp() const { return hfp == QLatin1String("connected"); }
    };

    explicit BluetoothAudioRig(QString address);

    QString address() const { return m_address; }
    QString devicePath() const;
    // The name both sound servers give the headset's card.
    QString cardName() const;

    // The simulation's state, as last announced (or read when the rig was made).
    State state() const { return m_state; }
    // Waits for an announced state that satisfies `condition` (true at once if the current one
    // does); false after `timeoutMs`.
    bool waitFor(const std::function<bool(const State &)> &condition, int timeoutMs = 20000);

    // BlueZ's own Device1 calls, as Calmport or the desktop would make them.
    bool connect();
    bool disconnect();
    bool connectProfile(const QString &uuid);
    bool disconnectProfile(const QString &uuid);

    // Test controls of the simulation.
    bool addHeadset(const QString &name, bool connected); // a paired headset with A2DP and HFP
    bool dropA2dp();                                      // the A2DP stream ends; HFP stays
    bool setA2dpAvailable(bool available);                // false: A2DP cannot come back
    bool setHfpCodec(const QString &codec);               // "cvsd" or "msbc"; a live HFP link is remade
    bool setBattery(int percent);                         // BlueZ's Battery1 level; negative: none
    bool connectWithoutAudio();                           // connected, but no stream for the server
    // The next A2DP ConnectProfile answers InProgress, as while the sound server asks for the
    // profiles itself, and the headset's streams come up `delay` later.
    bool answerProfileInProgress(std::chrono::milliseconds delay);
    // An LE Audio headset ends the stream of its "sink" or "source" PAC, or has BlueZ
    // configure it again.
    bool setLeStream(const QString &direction, bool up);

    // The D-Bus error of the last failed call ("org.bluez.Error.Failed"), or empty.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void audioChanged(const QString &address, const QVariantMap &state);

private:
    bool call(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments, QDBusMessage *reply = nullptr);
    bool control(const QString &method, const QVariantList &arguments = {}, QDBusMessage *reply = nullptr);
    static State fromMap(const QVariantMap &map);

    QString m_address;
    State m_state;
    QString m_lastError;
};

} // namespace calmport::test
