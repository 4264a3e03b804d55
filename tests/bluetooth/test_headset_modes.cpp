// The modes picked for headsets, as stored in the settings file and read back by a later run.
#include "bluetooth/headset_modes.h"

#include "core/settings.h"
#include "core/settings_keys.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;
using namespace Qt::StringLiterals;

class HeadsetModesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Picks made in one run, then read by a new store over the same file: the last pick per
    // headset, whatever the address's spelling; Default forgets the headset.
    void readBackFromTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"settings.json"_s);
        {
            Settings settings(path);
            HeadsetModes modes(settings);
            modes.choose(u"00:1b:66:aa:bb:cc"_s, HeadsetMode::CallMode, u"headset-head-unit"_s);
            modes.choose(u"00:1B:66:AA:BB:DD"_s, HeadsetMode::KeepHighQuality);
            modes.choose(u"00:1B:66:AA:BB:EE"_s, HeadsetMode::CallMode);
            modes.choose(u"00:1B:66:AA:BB:EE"_s, HeadsetMode::HighQuality, u"a2dp-sink-sbc_xq"_s);
            modes.choose(u"00:1B:66:AA:BB:FF"_s, HeadsetMode::KeepHighQuality);
            modes.choose(u"00:1b:66:aa:bb:ff "_s, HeadsetMode::Default);
            modes.choose(QString(), HeadsetMode::CallMode);
        }
        Settings again(path);
        const HeadsetModes read(again);
        const struct
        {
            QString address;
            HeadsetMode mode;
            QString profile;
        } expected[] = {
            {u"00:1B:66:AA:BB:CC"_s, HeadsetMode::CallMode, u"headset-head-unit"_s},
            {u"00:1b:66:aa:bb:cc"_s, HeadsetMode::CallMode, u"headset-head-unit"_s},
            {u"00:1B:66:AA:BB:DD"_s, HeadsetMode::KeepHighQuality, QString()},
            {u"00:1B:66:AA:BB:EE"_s, HeadsetMode::HighQuality, u"a2dp-sink-sbc_xq"_s},
            {u"00:1B:66:AA:BB:FF"_s, HeadsetMode::Default, QString()},
            {u"00:1B:66:00:00:00"_s, HeadsetMode::Default, QString()},
            {QString(), HeadsetMode::Default, QString()},
        };
        for (const auto &headset : expected) {
            QCOMPARE(read.mode(headset.address), headset.mode);
            QCOMPARE(read.profile(headset.address), headset.profile);
        }
        QCOMPARE(again.dictionary(SettingsKeys::headsetModes)->keys(),
                 (QStringList{u"00:1B:66:AA:BB:CC"_s, u"00:1B:66:AA:BB:DD"_s, u"00:1B:66:AA:BB:EE"_s}));
    }

    // What another version or a hand wrote there that means no mode: left to the default, and
    // kept as it was by a pick for another headset.
    void unknownEntriesMeanNoMode()
    {
        Settings settings;
        settings.setObject(SettingsKeys::headsetModes,
                           QVariantMap{{u"00:1B:66:AA:BB:01"_s, QVariantMap{{u"mode"_s, u"always-off"_s}}},
                                       {u"00:1B:66:AA:BB:02"_s, u"call"_s},
                                       {u"00:1B:66:AA:BB:03"_s, QVariantMap{{u"mode"_s, 3}}}});
        HeadsetModes modes(settings);
        for (const QString &address : {u"00:1B:66:AA:BB:01"_s, u"00:1B:66:AA:BB:02"_s, u"00:1B:66:AA:BB:03"_s})
            QCOMPARE(modes.mode(address), HeadsetMode::Default);
        modes.choose(u"00:1B:66:AA:BB:04"_s, HeadsetMode::CallMode);
        QCOMPARE(modes.mode(u"00:1B:66:AA:BB:04"_s), HeadsetMode::CallMode);
        QCOMPARE(settings.dictionary(SettingsKeys::headsetModes)->value(u"00:1B:66:AA:BB:02"_s).toString(), u"call"_s);
    }

    // A file written under another spelling of the address (by hand, or by an older version):
    // its mode is read, and the next pick for that headset replaces it under one key.
    void anotherSpellingIsRead()
    {
        Settings settings;
        settings.setObject(SettingsKeys::headsetModes,
                           QVariantMap{{u"00:1b:66:aa:bb:cc"_s, QVariantMap{{u"mode"_s, u"call"_s}, {u"profile"_s, u"headset-head-unit"_s}}},
                                       {u"00_1B_66_AA_BB_DD"_s, QVariantMap{{u"mode"_s, u"keep-high"_s}}}});
        HeadsetModes modes(settings);
        QCOMPARE(modes.mode(u"00:1B:66:AA:BB:CC"_s), HeadsetMode::CallMode);
        QCOMPARE(modes.profile(u"00:1B:66:AA:BB:CC"_s), u"headset-head-unit"_s);
        QCOMPARE(modes.mode(u"00:1B:66:AA:BB:DD"_s), HeadsetMode::KeepHighQuality);
        modes.choose(u"00:1B:66:AA:BB:CC"_s, HeadsetMode::HighQuality, u"a2dp-sink"_s);
        QCOMPARE(modes.mode(u"00:1b:66:aa:bb:cc"_s), HeadsetMode::HighQuality);
        QCOMPARE(settings.dictionary(SettingsKeys::headsetModes)->keys(), (QStringList{u"00:1B:66:AA:BB:CC"_s, u"00_1B_66_AA_BB_DD"_s}));
        modes.choose(u"00:1B:66:AA:BB:DD"_s, HeadsetMode::Default);
        QCOMPARE(settings.dictionary(SettingsKeys::headsetModes)->keys(), QStringList{u"00:1B:66:AA:BB:CC"_s});
    }
};

QTEST_GUILESS_MAIN(HeadsetModesTest)
#include "test_headset_modes.moc"
