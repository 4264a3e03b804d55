// BlueZ with LE Audio switched off, on Debian 13's PipeWire: the LE Audio headset is connected
// but the server has nothing for it, and its row and the log say why in one line; a classic
// headset beside it plays as ever.
#include "support/stack_engine.h"

#include "core/log.h"

#include <QTest>

namespace calmport::test {
namespace {

using namespace Qt::StringLiterals;

// Connected by the harness (LE_AUDIO_OFF in tests/devices/CMakeLists.txt).
const QString buds = u"00:1B:66:1E:A0:03"_s;
const QString classic = u"00:1B:66:AA:BB:CC"_s;
const QString offLine = u"No sound: LE Audio is off in BlueZ"_s;
const QString logged = u"LE Buds - No sound: LE Audio is off in BlueZ (Experimental and KernelExperimental in /etc/bluetooth/main.conf)"_s;
constexpr int serverEvent = 30000; // ms; the real server on a loaded machine

QStringList lines;
QtMessageHandler passOn = nullptr;

void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QLatin1String(context.category) == QLatin1String(lcBluetooth().categoryName()))
        lines.append(message);
    passOn(type, context, message);
}

} // namespace

class LeAudioOffStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowAndLogSayLeAudioIsOff()
    {
        passOn = qInstallMessageHandler(keep);
        {
            StackEngine f;
            f.startOnStack({});
            f.devices->refreshDevices();
            const auto peer = [&](const QString &address) {
                const QList<DeviceRow> all = f.devices->devices();
                const auto found = std::find_if(all.cbegin(), all.cend(), [&](const DeviceRow &each) { return each.address == address; });
                return found == all.cend() ? DeviceRow{} : *found;
            };
            QTRY_COMPARE_WITH_TIMEOUT(peer(buds).mode, offLine, serverEvent);
            QVERIFY(peer(buds).connected);
            QVERIFY(peer(buds).card.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(peer(classic).mode.startsWith(u"High quality · SBC"), serverEvent);
            QVERIFY(!peer(classic).leAudioOff);
        }
        qInstallMessageHandler(passOn);
        // Said once, though BlueZ and the server announced more since (the classic headset).
        QCOMPARE(lines.filter(offLine), QStringList{logged});
    }
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::LeAudioOffStackTest)
#include "test_le_audio_off_stack.moc"
