// Rewrites the settings file as fast as it can, each time with a larger "counter", until killed.
#include "core/settings.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    calmport::Settings settings(QString::fromLocal8Bit(argv[1]));
    const QString padding(4096, QLatin1Char('x')); // big enough that a torn write would show
    for (qint64 i = settings.integer(QStringLiteral("counter")) + 1;; ++i) {
        settings.setObject(QStringLiteral("padding"), QVariant(padding + QString::number(i)));
        settings.setInteger(QStringLiteral("counter"), i);
    }
}
