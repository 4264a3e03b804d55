// WirePlumber's switching setting as pw-metadata lists the "sm-settings" metadata.
#include "audio/pipewire_metadata.h"

#include <QTest>

using namespace calmport;
using namespace Qt::StringLiterals;

class PipeWireMetadataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void autoswitch_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<int>("expected"); // -1 no answer, 0 off, 1 on
        // The header line shows that the metadata exists. With it, a listing without the key
        // counts as on; the empty listing of the first row gives no answer.
        const QString found = u"Found \"sm-settings\" metadata 34\n"_s;
        const QString line = u"update: id:0 key:'bluetooth.autoswitch-to-headset-profile' value:'%1' type:'Spa:String:JSON'\n"_s;
        QTest::newRow("no such metadata (WirePlumber 0.4)") << QString() << -1;
        QTest::newRow("not set: on by default") << found + u"update: id:0 key:'bluetooth.use-persistent-storage' value:'true' type:''\n"_s << 1;
        QTest::newRow("set on") << found + line.arg(u"true"_s) << 1;
        QTest::newRow("set off") << found + line.arg(u"false"_s) << 0;
        // The wanted key is the tail of this one and the value is false, so a match on part of the
        // key would give 0 instead of 1.
        QTest::newRow("another key that ends the same: on by default") << found + u"update: id:0 key:'x.bluetooth.autoswitch-to-headset-profile' value:'false'\n"_s << 1;
    }

    void autoswitch()
    {
        QFETCH(QString, listing);
        QFETCH(int, expected);
        const std::optional<bool> read = headsetAutoswitchIn(listing);
        // Three states go into one int column: no value gives -1, false gives 0 and true gives 1.
        QCOMPARE(read ? int(*read) : -1, expected);
    }
};

QTEST_GUILESS_MAIN(PipeWireMetadataTest)
#include "test_pipewire_metadata.moc"
