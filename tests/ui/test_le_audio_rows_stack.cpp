// LE Audio headsets in the Devices tab, on Debian 13's PipeWire and the simulated BlueZ: one
// playing LE Audio shows its mode, one on an adapter whose BlueZ has LE Audio off says why it
// has no sound.
#include "ui_fixture.h"

#include "support/stack_engine.h"

#include "ui/devices_tab.h"

#include <QLabel>
#include <QTest>

namespace calmport::test {
namespace {

using namespace Qt::StringLiterals;

// Connected by the harness (LE_AUDIO_ROWS in tests/ui/CMakeLists.txt).
const QString buds = u"00:1B:66:1E:A0:01"_s;    // on hci0, LE Audio on
const QString offBuds = u"00:1B:66:1E:A0:05"_s; // on hci1, LE Audio off
constexpr int serverEvent = 30000;               // ms; the real server on a loaded machine

QString modeShown(DevicesTab &tab, const QString &address)
{
    QWidget *row = tab.findChild<QWidget *>(address);
    QLabel *mode = row ? row->findChild<QLabel *>(u"mode"_s) : nullptr;
    return mode && mode->isVisible() ? mode->text() : QString();
}

} // namespace

class LeAudioRowsStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsSayWhatLeAudioDoes()
    {
        StackEngine f;
        f.startOnStack({});
        f.devices->refreshDevices();
        DevicesTab tab(*f.devices);
        tab.resize(640, 240);
        tab.show();
        QTRY_COMPARE_WITH_TIMEOUT(modeShown(tab, buds), u"High quality · LC3 · 48 kHz"_s, serverEvent);
        QTRY_COMPARE_WITH_TIMEOUT(modeShown(tab, offBuds), u"No sound: LE Audio is off in BlueZ"_s, serverEvent);
        QVERIFY(saveScreenshot(&tab, u"devices-le-audio-pipewire"_s));
    }
};

} // namespace calmport::test

QTEST_MAIN(calmport::test::LeAudioRowsStackTest)
#include "test_le_audio_rows_stack.moc"
