#include "engine/engine.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Calmport"));
    QApplication::setApplicationVersion(QStringLiteral(CALMPORT_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    calmport::Engine::shared();
    return app.exec();
}
