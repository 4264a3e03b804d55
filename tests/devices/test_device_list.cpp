// The paired devices as the views show them.
#include "support/headsets_world.h"
#include "support/recording_services.h"

#include "devices/device_list.h"

#include <QSignalSpy>
#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

// The table stores its cells by meta type, so PairedDevice is declared here for the
// QList<PairedDevice> column that order_data() fills and order() fetches.
Q_DECLARE_METATYPE(calmport::PairedDevice)

class DeviceListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Connected devices first, then by name whatever its case, in the stack's order where names
    // are equal; a nameless device under its address.
    void order_data()
    {
        QTest::addColumn<QList<PairedDevice>>("paired");
        QTest::addColumn<QStringList>("shown");
        const PairedDevice zeta{u"AA:BB:CC:00:00:01"_s, u"zeta"_s, true};
        const PairedDevice upperAlpha{u"AA:BB:CC:00:00:02"_s, u"Alpha"_s, false};
        const PairedDevice lowerAlpha{u"AA:BB:CC:00:00:03"_s, u"alpha"_s, false};
        const PairedDevice nameless{u"AA:BB:CC:00:00:04"_s, QString(), false};
        // zeta comes last by name but is the connected one, so it leads; Alpha and alpha tie once
        // case is ignored and keep their input order.
        QTest::newRow("connected first, then by name") << QList<PairedDevice>{upperAlpha, zeta, lowerAlpha} << QStringList{u"zeta"_s, u"Alpha"_s, u"alpha"_s};
        // The same tie the other way round: a sort that settled it by case or by address would
        // fail either this row or the one above.
        QTest::newRow("equal names keep the stack's order") << QList<PairedDevice>{lowerAlpha, upperAlpha} << QStringList{u"alpha"_s, u"Alpha"_s};
        // Ignoring case, an address that starts with AA sorts before Alpha, so the nameless device
        // lands between the two named ones.
        QTest::newRow("nameless under its address") << QList<PairedDevice>{zeta, nameless, upperAlpha}
                                                    << QStringList{u"zeta"_s, u"AA:BB:CC:00:00:04"_s, u"Alpha"_s};
        QTest::newRow("none") << QList<PairedDevice>{} << QStringList{};
    }
    void order()
    {
        QFETCH(QList<PairedDevice>, paired);
        HeadsetsWorld world;
        for (const PairedDevice &device : paired)
            world.bluetooth.add(device);
        RecordingNotifier notifier;
        DeviceList list(world.settings, world.system, world.headsets, notifier);
        // Listening starts before refresh(), so its signal is counted: one for the whole list,
        // also in the row where the list is empty.
        QSignalSpy published(&list, &DeviceList::changed);
        list.refresh();
        QCOMPARE(published.size(), 1);
        QStringList shown;
        for (const DeviceRow &row : list.rows())
            shown.append(row.name);
        QTEST(shown, "shown");
        // Read again with nothing changed: nothing to announce.
        list.update();
        QCOMPARE(published.size(), 1);
    }
};

QTEST_GUILESS_MAIN(DeviceListTest)
#include "test_device_list.moc"
