/*
 * Turns the D-Bus calls and signals of the simulated org.bluez service into blocking test steps
 * and a local snapshot of one headset. The constructor subscribes to AudioChanged and then reads
 * the starting state; after that audioChanged() replaces m_state and wakes waitFor(). Device1
 * steps go to the headset's own object path, simulation controls to the root object, and both end
 * in call(), so lastError() covers either kind. The snapshot catches up when the signal is
 * delivered, not when a step returns, so a test should use waitFor() before it looks at state().
 */
#include "bluetooth_audio_rig.h"

#include "test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>

namespace calmport::test {
namespace {
using namespace std::chrono_literals;

const QString service = QStringLiteral("org.bluez");
const QString controlInterface = QStringLiteral("org.bluez.Mock");
const QString deviceInterface = QStringLiteral("org.bluez.Device1");
// Connecting a headset waits for the sound server's answers in the simulation.
constexpr std::chrono::milliseconds callTimeout = 20s;

// Takes a copy because QString::replace() edits in place: "AA:BB" becomes "AA_BB". D-Bus object
// paths do not allow colons.
QString underscored(QString address)
{
    return address.replace(u':', u'_');
}
} // namespace

const QString BluetoothAudioRig::a2dpSinkUuid = QStringLiteral("0000110b-0000-1000-8000-00805f9b34fb");
const QString BluetoothAudioRig::hfpUuid = QStringLiteral("0000111e-0000-1000-8000-00805f9b34fb");

BluetoothAudioRig::BluetoothAudioRig(QString address) : m_address(std::move(address))
{
    // Subscribed before the state is read, so that a change announced after the read is not
    // missed. The slot is matched by its signature as a string, so renaming audioChanged() or
    // changing its parameters still compiles but breaks the connection at run time.
    QDBusConnection::systemBus().connect(service, QStringLiteral("/"), controlInterface, QStringLiteral("AudioChanged"), this,
                                         SLOT(audioChanged(QString, QVariantMap)));
    QDBusMessage reply;
    // If the read fails, m_state keeps the defaults of State until the first signal for this
    // address.
    if (control(QStringLiteral("AudioState"), {m_address}, &reply) && !reply.arguments().isEmpty())
        m_state = fromMap(qdbus_cast<QVariantMap>(reply.arguments().constFirst()));
}

QString BluetoothAudioRig::devicePath() const
{
    return QStringLiteral("/org/bluez/hci0/dev_") + underscored(m_address);
}

QString BluetoothAudioRig::cardName() const
{
    return QStringLiteral("bluez_card.") + underscored(m_address);
}

// The condition gets m_state afresh at each check, not a copy from the start of the wait.
bool BluetoothAudioRig::waitFor(const std::function<bool(const State &)> &condition, int timeoutMs)
{
    return waitOnSignal(this, &BluetoothAudioRig::changed, [&] { return condition(m_state); }, timeoutMs);
}

// Hides QObject::connect() inside this class, and disconnect() does the same; code here that wants
// the QObject functions must qualify them.
bool BluetoothAudioRig::connect()
{
    return call(devicePath(), deviceInterface, QStringLiteral("Connect"), {});
}

bool BluetoothAudioRig::disconnect()
{
    return call(devicePath(), deviceInterface, QStringLiteral("Disconnect"), {});
}

bool BluetoothAudioRig::connectProfile(const QString &uuid)
{
    return call(devicePath(), deviceInterface, QStringLiteral("ConnectProfile"), {uuid});
}

bool BluetoothAudioRig::disconnectProfile(const QString &uuid)
{
    return call(devicePath(), deviceInterface, QStringLiteral("DisconnectProfile"), {uuid});
}

bool BluetoothAudioRig::addHeadset(const QString &name, bool connected)
{
    return control(QStringLiteral("AddDevice"), {m_address, name, true, connected});
}

bool BluetoothAudioRig::dropA2dp()
{
    return control(QStringLiteral("DropA2dp"), {m_address});
}

bool BluetoothAudioRig::setA2dpAvailable(bool available)
{
    return control(QStringLiteral("SetA2dpAvailable"), {m_address, available});
}

bool BluetoothAudioRig::setHfpCodec(const QString &codec)
{
    return control(QStringLiteral("SetHfpCodec"), {m_address, codec});
}

bool BluetoothAudioRig::setBattery(int percent)
{
    return control(QStringLiteral("SetBattery"), {m_address, percent});
}

bool BluetoothAudioRig::connectWithoutAudio()
{
    return control(QStringLiteral("ConnectWithoutAudio"), {m_address});
}

// The delay crosses D-Bus as a double, so 1500 ms is sent as 1.5.
bool BluetoothAudioRig::answerProfileInProgress(std::chrono::milliseconds delay)
{
    return control(QStringLiteral("AnswerProfileInProgress"), {m_address, std::chrono::duration<double>(delay).count()}); // in seconds
}

bool BluetoothAudioRig::setLeStream(const QString &direction, bool up)
{
    return control(QStringLiteral("SetLeStream"), {m_address, direction, up});
}

// Signals for other headsets arrive here too and are dropped. The snapshot is replaced before
// changed() is emitted, because waitFor() tests m_state in response to it.
void BluetoothAudioRig::audioChanged(const QString &address, const QVariantMap &state)
{
    if (address != m_address)
        return;
    m_state = fromMap(state);
    Q_EMIT changed();
}

// Blocks for up to 20 s; a timeout counts as an error reply and gives false. Each call overwrites
// m_lastError, and a success clears it. `reply` is filled on failure too, so callers must check
// the result before they use its arguments.
bool BluetoothAudioRig::call(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments, QDBusMessage *reply)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage answer = QDBusConnection::systemBus().call(message, QDBus::Block, int(callTimeout.count()));
    const bool ok = answer.type() == QDBusMessage::ReplyMessage;
    m_lastError = ok ? QString() : answer.errorName();
    if (reply)
        *reply = answer;
    return ok;
}

bool BluetoothAudioRig::control(const QString &method, const QVariantList &arguments, QDBusMessage *reply)
{
    return call(QStringLiteral("/"), controlInterface, method, arguments, reply);
}

// A missing key gives false or an empty string, which also overrides State's default of true for
// a2dpAvailable.
BluetoothAudioRig::State BluetoothAudioRig::fromMap(const QVariantMap &map)
{
    State state;
    state.connected = map.value(QStringLiteral("Connected")).toBool();
    state.a2dp = map.value(QStringLiteral("A2dp")).toString();
    state.a2dpAvailable = map.value(QStringLiteral("A2dpAvailable")).toBool();
    state.transport = map.value(QStringLiteral("Transport")).toString();
    state.hfp = map.value(QStringLiteral("Hfp")).toString();
    state.hfpCodec = map.value(QStringLiteral("HfpCodec")).toString();
    state.hfpSelectedCodec = map.value(QStringLiteral("HfpSelectedCodec")).toString();
    // "sink,source" gives two entries. Without SkipEmptyParts an empty string would give one empty
    // entry instead of an empty list.
    state.le = map.value(QStringLiteral("Le")).toString().split(u',', Qt::SkipEmptyParts);
    return state;
}

} // namespace calmport::test
