/*
 * Tests the tray item from the outside: a Watcher on a second bus connection plays the tray host
 * the item registers with, and call sends the item D-Bus messages as such a host would. init
 * builds the menu, the watcher, the clock and the item in that order and waits until the item has
 * registered; cleanup takes them down with the item first. The tests read properties and the menu
 * layout, send clicks and activations, and listen for the item's signals through signals of the
 * test class. Item and host share one thread, so answers come only while the event loop runs.
 */
#include "ui/status_notifier_item.h"
#include "ui/tray_dbus_types.h"
#include "ui/tray_icon.h"
#include "support/event_bound.h"
#include "support/manual_clock.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace calmport;
using namespace calmport::test;

namespace {

// Both the bus name that Watcher claims and its interface name; Q_CLASSINFO below takes a literal,
// so the name is written out there again and the two must agree.
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// The tray host's side: a StatusNotifierWatcher on a connection of its own that keeps what
// items register.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    // The connection name is a local label: a new label opens a new connection with a unique bus
    // name of its own, so the item sees a different peer although both live in this process. The
    // object is registered here, before claim() takes the service name, so an item that reacts to
    // the name can already call it.
    explicit Watcher(const QString &connection)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection))
    {
        m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::ExportAllSlots);
    }
    // Closing the connection gives up the service name, which is how a test makes the watcher go
    // away. It closes fully once m_bus, which still refers to it, is gone too.
    ~Watcher() override { QDBusConnection::disconnectFromBus(m_bus.name()); }

    // False when the name could not be taken, for example because another watcher still holds it.
    bool claim() { return m_bus.registerService(watcherName); }
    QDBusConnection &bus() { return m_bus; }
    QStringList items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service) { items.append(service); }

private:
    QDBusConnection m_bus;
};

// A call from the host to the item in this process, answered while the event loop runs.
QDBusMessage call(QDBusConnection &bus, const QString &service, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Asynchronous because the item answers in this same thread: a blocking call would stop the
    // event loop the answer depends on.
    QDBusPendingCall pending = bus.asyncCall(message, eventBoundMs);
    // Not finished by then, the reply is an error that says so.
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, eventBoundMs))
        return message.createErrorReply(QStringLiteral("org.calmport.Test.Unanswered"), method);
    return pending.reply();
}

MenuLayoutItem layoutOf(const QDBusMessage &reply)
{
    // GetLayout returns a revision number and then the layout tree, so two arguments mean success.
    // Anything else becomes an entry with id -1 and no children, which fails the checks for id 0
    // or for three entries.
    return reply.arguments().size() == 2 ? qdbus_cast<MenuLayoutItem>(reply.arguments().at(1)) : MenuLayoutItem{-1, {}, {}};
}

QStringList labels(const MenuLayoutItem &layout)
{
    QStringList found;
    for (const MenuLayoutItem &child : layout.children)
        found.append(child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                         ? QStringLiteral("-")
                         : child.properties.value(QStringLiteral("label")).toString());
    return found;
}

} // namespace

// Calmport's StatusNotifierItem and its dbusmenu on a private session bus, asked by a host on a
// connection of its own.
class TestStatusNotifierItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row, so no test sees another's menu, item or token. The
    // D-Bus types come first, since the casts and calls below need them registered; the watcher
    // holds its name before the item exists, so the item can find it from the start.
    void init()
    {
        registerTrayDBusTypes();
        m_menu = std::make_unique<QMenu>();
        m_open = m_menu->addAction(QStringLiteral("Open Calmport…"));
        m_menu->addSeparator();
        m_quit = m_menu->addAction(QStringLiteral("&Quit"));
        m_watcher = std::make_unique<Watcher>(QStringLiteral("host"));
        QVERIFY(m_watcher->claim());
        m_clock = std::make_unique<ManualClock>();
        m_item = std::make_unique<StatusNotifierItem>(QDBusConnection::sessionBus(), QString(), *m_clock);
        m_item->setMenu(*m_menu);
        // The list must hold this item's name exactly once before a test starts, so the tests can
        // rely on a registered item.
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->items, QStringList{m_item->service()}, eventBoundMs);
    }

    void cleanup()
    {
        // The item goes first: it was handed the menu and the clock by reference and talks to the
        // watcher. m_open and m_quit belong to the menu and point to nothing valid until the next
        // init.
        m_item.reset();
        m_watcher.reset();
        m_menu.reset();
        m_clock.reset();
    }

    // The item has a name of its own, on this process's connection, and registers it again
    // with a watcher that restarts.
    void registersWithEachWatcher()
    {
        QVERIFY(m_item->service().startsWith(QStringLiteral("org.kde.StatusNotifierItem-")));
        QCOMPARE(QDBusConnection::sessionBus().interface()->serviceOwner(m_item->service()).value(), QDBusConnection::sessionBus().baseService());
        QTRY_COMPARE_WITH_TIMEOUT(m_item->watcher(), m_watcher->bus().baseService(), eventBoundMs);
        // The old watcher has to release the name before the new one can claim it. The restarted
        // one has another connection and so another unique name, which the item must pick up.
        m_watcher.reset();
        Watcher restarted(QStringLiteral("host again"));
        QVERIFY(restarted.claim());
        QTRY_COMPARE_WITH_TIMEOUT(restarted.items, QStringList{m_item->service()}, eventBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_item->watcher(), restarted.bus().baseService(), eventBoundMs);
    }

    void propertiesNameTheItem()
    {
        QDBusMessage reply = call(m_watcher->bus(), m_item->service(), StatusNotifierItem::itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("GetAll"), {itemInterface});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        QCOMPARE(properties.value(QStringLiteral("Title")).toString(), QStringLiteral("Calmport"));
        QCOMPARE(properties.value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QCOMPARE(properties.value(QStringLiteral("Menu")).value<QDBusObjectPath>().path(), StatusNotifierItem::menuPath);
        QCOMPARE(properties.value(QStringLiteral("ItemIsMenu")).toBool(), false);
        const auto pixmaps = qdbus_cast<IconPixmapList>(properties.value(QStringLiteral("IconPixmap")));
        QVERIFY(!pixmaps.isEmpty());
        // Four bytes for each pixel with no padding between rows: 22 by 22 pixels would need 22 *
        // 22 * 4 = 1936 bytes.
        for (const IconPixmap &pixmap : pixmaps)
            QCOMPARE(pixmap.bytes.size(), pixmap.width * pixmap.height * 4);
        // The mark leaves some pixels clear and draws others: not an empty or a filled square.
        const IconPixmap &first = pixmaps.constFirst();
        QVERIFY(first.bytes.count('\0') > 0 && first.bytes.count('\0') < first.bytes.size());
    }

    void layoutListsTheMenu()
    {
        // Entry 0 is the root, -1 asks for the tree at full depth, and an empty name list asks for
        // all properties. Other tests pass depth 1, which is enough for the direct children.
        const QDBusMessage reply = call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("GetLayout"),
                                        {0, -1, QStringList()});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const MenuLayoutItem layout = layoutOf(reply);
        QCOMPARE(layout.id, 0);
        QCOMPARE(layout.properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
        // Qt's '&' mnemonic is dbusmenu's '_'.
        QCOMPARE(labels(layout), (QStringList{QStringLiteral("Open Calmport…"), QStringLiteral("-"), QStringLiteral("_Quit")}));
        QVERIFY(layout.children.at(0).properties.value(QStringLiteral("enabled")).toBool());
    }

    void clickedRunsTheAction()
    {
        const MenuLayoutItem layout = layoutOf(call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface,
                                                    QStringLiteral("GetLayout"), {0, 1, QStringList()}));
        QCOMPARE(layout.children.size(), 3);
        QSignalSpy quit(m_quit, &QAction::triggered);
        QSignalSpy open(m_open, &QAction::triggered);
        // The id is taken from the layout just read, not assumed; index 2 is Quit, since the
        // separator takes index 1. The arguments are id, event type, data and timestamp.
        const QDBusMessage reply = call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
                                        {layout.children.at(2).id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, eventBoundMs);
        QCOMPARE(open.count(), 0);
    }

    // A peer listing one entry's click many times in a group runs its action once.
    void aGroupClicksEachEntryOnce()
    {
        const MenuLayoutItem layout = layoutOf(call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface,
                                                    QStringLiteral("GetLayout"), {0, 1, QStringList()}));
        QCOMPARE(layout.children.size(), 3);
        QSignalSpy quit(m_quit, &QAction::triggered);
        QSignalSpy open(m_open, &QAction::triggered);
        const MenuEventList clicks(1000, MenuEvent{layout.children.at(0).id, QStringLiteral("clicked"), QDBusVariant(0), 0u});
        const QDBusMessage group = call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("EventGroup"),
                                        {QVariant::fromValue(clicks)});
        QCOMPARE(group.type(), QDBusMessage::ReplyMessage);
        // A later click runs after every one the group queued.
        call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
             {layout.children.at(2).id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, eventBoundMs);
        QCOMPARE(open.count(), 1);
    }

    // A change of an entry is told as that entry's; an entry moved keeps its id, so a host
    // with the menu open changes the line it shows in place.
    void changesAreSignalledByEntry()
    {
        const MenuLayoutItem before = layoutOf(call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface,
                                                    QStringLiteral("GetLayout"), {0, 1, QStringList()}));
        // The spies watch signals of this test class, and bus.connect forwards the D-Bus signals
        // to them. The whole QDBusMessage is passed on, so its arguments can be unpacked later.
        QSignalSpy properties(this, &TestStatusNotifierItem::propertiesUpdated);
        QSignalSpy layouts(this, &TestStatusNotifierItem::layoutUpdated);
        QDBusConnection &bus = m_watcher->bus();
        QVERIFY(bus.connect(m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("ItemsPropertiesUpdated"), this,
                            SIGNAL(propertiesUpdated(QDBusMessage))));
        QVERIFY(bus.connect(m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("LayoutUpdated"), this,
                            SIGNAL(layoutUpdated(QDBusMessage))));
        m_open->setText(QStringLiteral("Open the window"));
        // Both changes happen before the event loop runs again, so they are expected as one signal
        // that carries label and enabled together.
        m_open->setEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(properties.count(), 1, eventBoundMs);
        // The first at(0) picks the first emission, the second its only parameter, the message,
        // and the last the message's first argument: the list of changed entries with their new
        // values.
        const auto updated = qdbus_cast<MenuItemPropertiesList>(properties.at(0).at(0).value<QDBusMessage>().arguments().at(0));
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.at(0).id, before.children.at(0).id);
        QCOMPARE(updated.at(0).value.value(QStringLiteral("label")).toString(), QStringLiteral("Open the window"));
        QCOMPARE(updated.at(0).value.value(QStringLiteral("enabled")).toBool(), false);

        // Inserting an action that is already in the menu moves it, so Quit goes from the last
        // place to the first and nothing is added.
        m_menu->insertAction(m_open, m_quit);
        QTRY_COMPARE_WITH_TIMEOUT(layouts.count(), 1, eventBoundMs);
        const MenuLayoutItem after = layoutOf(call(bus, m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("GetLayout"),
                                                   {0, 1, QStringList()}));
        QCOMPARE(labels(after), (QStringList{QStringLiteral("_Quit"), QStringLiteral("Open the window"), QStringLiteral("-")}));
        // The ids follow the actions, not the places: the entry now at 0 has the id from place 2,
        // and the one at 1 has the id from place 0.
        QCOMPARE(after.children.at(0).id, before.children.at(2).id);
        QCOMPARE(after.children.at(1).id, before.children.at(0).id);
    }

    // An alert is one new icon: the attention icon and the theme folder stay.
    void alertSignalsANewIcon()
    {
        QSignalSpy icons(this, &TestStatusNotifierItem::newIcon);
        QSignalSpy others(this, &TestStatusNotifierItem::otherIconSignal);
        QVERIFY(m_watcher->bus().connect(m_item->service(), StatusNotifierItem::itemPath, itemInterface, QStringLiteral("NewIcon"), this,
                                         SIGNAL(newIcon())));
        for (const QString &name : {QStringLiteral("NewAttentionIcon"), QStringLiteral("NewIconThemePath")})
            QVERIFY(m_watcher->bus().connect(m_item->service(), StatusNotifierItem::itemPath, itemInterface, name, this,
                                             SIGNAL(otherIconSignal())));
        // Asks the item over the bus each time, as a host would. Get wraps its result in a
        // variant, so that has to be opened before the cast to the pixmap list.
        const auto pixmaps = [this] {
            const QDBusMessage reply = call(m_watcher->bus(), m_item->service(), StatusNotifierItem::itemPath,
                                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                            {itemInterface, QStringLiteral("IconPixmap")});
            return qdbus_cast<IconPixmapList>(reply.arguments().constFirst().value<QDBusVariant>().variant());
        };
        const IconPixmapList calm = pixmaps();
        m_item->setAlert(true);
        QTRY_COMPARE_WITH_TIMEOUT(icons.count(), 1, eventBoundMs);
        const IconPixmapList alert = pixmaps();
        QCOMPARE(alert.size(), calm.size());
        QVERIFY(alert.constFirst().bytes != calm.constFirst().bytes);
        // Signals sent together arrive in order: back to calm, the second NewIcon comes last.
        m_item->setAlert(false);
        QTRY_COMPARE_WITH_TIMEOUT(icons.count(), 2, eventBoundMs);
        QCOMPARE(others.count(), 0);
        QCOMPARE(pixmaps().constFirst().bytes, calm.constFirst().bytes);
    }

    // The token a host passes before Activate is there for that host's activation, once, and
    // only right after it came.
    void activationCarriesTheHostsToken_data()
    {
        QTest::addColumn<bool>("fromOtherPeer");
        QTest::addColumn<int>("waitedMs");
        QTest::addColumn<QString>("between");
        QTest::addColumn<QVariantList>("betweenArguments");
        QTest::addColumn<bool>("carried");
        // The limit is inclusive: a token as old as the lifetime is still carried, one millisecond
        // more and it is not. The rows take the value from the class, so they follow a change of
        // it.
        const int lifetime = std::chrono::milliseconds(StatusNotifierItem::tokenLifetime).count();
        QTest::newRow("same host, at once") << false << 0 << QString() << QVariantList{} << true;
        QTest::newRow("same host, at the end of its life") << false << lifetime << QString() << QVariantList{} << true;
        QTest::newRow("same host, too late") << false << lifetime + 1 << QString() << QVariantList{} << false;
        QTest::newRow("another peer's token") << true << 0 << QString() << QVariantList{} << false;
        // This row and the next two put another interaction between the token and Activate; each
        // of them makes the token void, even with no time passed.
        QTest::newRow("a context menu between") << false << 0 << "ContextMenu" << QVariantList{1, 2} << false;
        QTest::newRow("a secondary activation between") << false << 0 << "SecondaryActivate" << QVariantList{1, 2} << false;
        QTest::newRow("a scroll between") << false << 0 << "Scroll" << QVariantList{1, QStringLiteral("vertical")} << false;
    }

    void activationCarriesTheHostsToken()
    {
        QFETCH(bool, fromOtherPeer);
        QFETCH(int, waitedMs);
        QFETCH(QString, between);
        QFETCH(QVariantList, betweenArguments);
        QFETCH(bool, carried);
        // A connection of its own gives this peer another unique bus name, which is how the item
        // can tell it from the host.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other peer"));
        // Runs on the early return of a failed check too, so the named connection is not left for
        // the next row.
        const auto closeOther = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("other peer")); });
        QDBusConnection &host = m_watcher->bus();
        QSignalSpy activated(m_item.get(), &StatusNotifierItem::activated);
        QCOMPARE(call(fromOtherPeer ? other : host, m_item->service(), StatusNotifierItem::itemPath, itemInterface,
                      QStringLiteral("ProvideXdgActivationToken"), {QStringLiteral("token-1")})
                     .type(),
                 QDBusMessage::ReplyMessage);
        // Moves the item's clock by hand, so the age of the token is exact and nothing really
        // waits.
        m_clock->advance(std::chrono::milliseconds(waitedMs));
        if (!between.isEmpty())
            QCOMPARE(call(host, m_item->service(), StatusNotifierItem::itemPath, itemInterface, between, betweenArguments).type(),
                     QDBusMessage::ReplyMessage);
        // Two activations in a row: the first may get the token, the second must come without one
        // in every row.
        for (int i = 0; i < 2; ++i)
            call(host, m_item->service(), StatusNotifierItem::itemPath, itemInterface, QStringLiteral("Activate"), {12, 34});
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 2, eventBoundMs);
        QCOMPARE(activated.at(0).at(0).toPoint(), QPoint(12, 34));
        QCOMPARE(activated.at(0).at(1).toString(), carried ? QStringLiteral("token-1") : QString());
        // Used once.
        QCOMPARE(activated.at(1).at(1).toString(), QString());
    }

    // A peer's long list of ids is answered for each entry once, and the menu refreshes once.
    void longIdListsAreAnsweredOnce()
    {
        // i % 5 gives the ids 0 to 4, each 40000 times. 0 is the root and 1 to 3 are the menu's
        // three entries; 4 does not exist, so it is left out of the properties and comes back as
        // an error below.
        QList<int> ids;
        for (int i = 0; i < 200000; ++i)
            ids.append(i % 5);
        QDBusConnection &bus = m_watcher->bus();
        const QDBusMessage properties = call(bus, m_item->service(), StatusNotifierItem::menuPath, menuInterface,
                                             QStringLiteral("GetGroupProperties"), {QVariant::fromValue(ids), QStringList()});
        QCOMPARE(properties.type(), QDBusMessage::ReplyMessage);
        QList<int> answered;
        for (const MenuItemProperties &entry : qdbus_cast<MenuItemPropertiesList>(properties.arguments().constFirst()))
            answered.append(entry.id);
        std::sort(answered.begin(), answered.end());
        QCOMPARE(answered, (QList<int>{0, 1, 2, 3}));

        QSignalSpy shown(m_menu.get(), &QMenu::aboutToShow);
        const QDBusMessage about = call(bus, m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("AboutToShowGroup"),
                                        {QVariant::fromValue(ids)});
        QCOMPARE(about.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(shown.count(), 1);
        // The second result lists the ids that were not found, here 4 and only once.
        QCOMPARE(qdbus_cast<QList<int>>(about.arguments().value(1)), QList<int>{4});
        // A later turn is a new showing.
        call(bus, m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, eventBoundMs);
    }

    // Calls about entries that are not there, or with the wrong types, get an error, and the
    // item goes on answering.
    void wrongCallsGetErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        const QString menu = StatusNotifierItem::menuPath;
        const QString item = StatusNotifierItem::itemPath;
        const QVariant data = QVariant::fromValue(QDBusVariant(0));
        QTest::newRow("layout of an unknown entry") << menu << menuInterface << "GetLayout" << QVariantList{999, -1, QStringList()};
        QTest::newRow("event of an unknown entry") << menu << menuInterface << "Event" << QVariantList{999, QStringLiteral("clicked"), data, 0u};
        QTest::newRow("property of an unknown entry") << menu << menuInterface << "GetProperty" << QVariantList{999, QStringLiteral("label")};
        // Entry 1 exists, so here it is the property name that has to be refused, not the id.
        QTest::newRow("unknown property") << menu << menuInterface << "GetProperty" << QVariantList{1, QStringLiteral("no-such-property")};
        QTest::newRow("about to show an unknown entry") << menu << menuInterface << "AboutToShow" << QVariantList{-5};
        // The signature is int, string, variant, unsigned; this row gets every one of the four
        // wrong.
        QTest::newRow("event with the wrong types") << menu << menuInterface << "Event" << QVariantList{QStringLiteral("1"), 2, 3, 4};
        QTest::newRow("activate with strings") << item << itemInterface << "Activate" << QVariantList{QStringLiteral("x"), QStringLiteral("y")};
        QTest::newRow("scroll the wrong way") << item << itemInterface << "Scroll" << QVariantList{1, QStringLiteral("diagonal")};
        QTest::newRow("token missing") << item << itemInterface << "ProvideXdgActivationToken" << QVariantList{};
    }

    void wrongCallsGetErrors()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QSignalSpy triggered(m_quit, &QAction::triggered);
        const QDBusMessage reply = call(m_watcher->bus(), m_item->service(), path, interface, method, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QVERIFY2(reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply"), qPrintable(reply.errorMessage()));
        // A good call after the bad one shows that the item still answers with its three entries;
        // the spy shows that the failed call did not run Quit.
        const QDBusMessage layout =
            call(m_watcher->bus(), m_item->service(), StatusNotifierItem::menuPath, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QCOMPARE(labels(layoutOf(layout)).size(), 3);
        QCOMPARE(triggered.count(), 0);
    }

    // From a bundle that ships its icon theme, the item names its symbolic icon with the
    // bundle's theme folder; without the file there, no name a host could not find.
    void bundleNamesItsIconThemeFolder()
    {
        QTemporaryDir bundle;
        const QString apps = bundle.path() + QStringLiteral("/share/icons/hicolor/symbolic/apps/");
        // QFile::copy does not create folders, so the theme's folder tree has to be there first.
        QVERIFY(QDir().mkpath(apps));
        const QString name = TrayIcon::themeName(false);
        // The icon comes from the source tree, so the environment has to set CALMPORT_SOURCE_DIR;
        // without the file the copy fails and the test stops here.
        QVERIFY(QFile::copy(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/data/icons/") + name + QStringLiteral(".svg"),
                            apps + name + QStringLiteral(".svg")));
        // The item from init has the same connection and object paths as the one made next, so it
        // has to go first.
        m_item.reset();
        StatusNotifierItem item(QDBusConnection::sessionBus(), bundle.path());
        const auto property = [&](const QString &which) {
            const QDBusMessage reply = call(m_watcher->bus(), item.service(), StatusNotifierItem::itemPath,
                                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {itemInterface, which});
            return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
        };
        QCOMPARE(property(QStringLiteral("IconName")), name);
        const QString folder = property(QStringLiteral("IconThemePath"));
        QCOMPARE(folder, bundle.path() + QStringLiteral("/share/icons"));
        QVERIFY(QFile::exists(folder + QStringLiteral("/hicolor/symbolic/apps/") + name + QStringLiteral(".svg")));
        // The alert form's file is not in this bundle (nor installed here): no name for it.
        QSignalSpy icons(&item, &StatusNotifierItem::iconChanged);
        item.setAlert(true);
        // Emitted inside setAlert, so it can be counted without running the event loop.
        QCOMPARE(icons.count(), 1);
        QCOMPARE(property(QStringLiteral("IconName")), QString());
        QCOMPARE(property(QStringLiteral("IconThemePath")), QString());
    }

Q_SIGNALS:
    // These are only relays: the tests connect them to D-Bus signals and watch them with
    // QSignalSpy. The QDBusMessage parameter makes Qt hand over the whole message instead of its
    // separate arguments.
    void propertiesUpdated(const QDBusMessage &message);
    void layoutUpdated(const QDBusMessage &message);
    void newIcon();
    void otherIconSignal();

private:
    // Members are destroyed from the last to the first, so the item goes before the watcher, the
    // menu and the clock, as in cleanup.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_open = nullptr;
    QAction *m_quit = nullptr;
    std::unique_ptr<Watcher> m_watcher;
    std::unique_ptr<StatusNotifierItem> m_item;
};

QTEST_MAIN(TestStatusNotifierItem)
#include "test_status_notifier_item.moc"
