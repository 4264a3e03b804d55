#include "ui/xdg_activation.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHideEvent>
#include <QTest>
#include <QWindow>

using namespace calmport;

// A window not yet on screen waits for its first picture to be activated.
class TestXdgActivation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Asked again before it shows, it waits once, with the newest token; hidden first, it
    // waits no more, so no old token activates it later.
    void oneWaitPerWindowUntilHidden()
    {
        QWindow window;
        activateWindow(window, QStringLiteral("first"));
        activateWindow(window, QStringLiteral("second"));
        QCOMPARE(window.findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
        QHideEvent hide;
        QCoreApplication::sendEvent(&window, &hide);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size(), 0);
    }
};

QTEST_MAIN(TestXdgActivation)
#include "test_xdg_activation.moc"
