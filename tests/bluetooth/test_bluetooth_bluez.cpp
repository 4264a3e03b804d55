// The shared behaviour suite on the BlueZ backend, over the simulated BlueZ.
#include "bluetooth_suite.h"
#include "bluez_world.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace calmport::test;
    BluetoothSuite suite([](calmport::Clock &) -> std::unique_ptr<BluetoothWorld> {
        auto world = std::make_unique<BluezWorld>();
        return world->ready() ? std::move(world) : nullptr;
    });
    return QTest::qExec(&suite, argc, argv);
}
