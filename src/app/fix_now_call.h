#pragma once

#include <QCoroTask>

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

#include <functional>

namespace calmport::FixNowCall {

// `calmport --fix-now` asks the running instance through this object and prints its answer:
// one line that says what the press did. The answer comes once the fixes have ended.
inline const QString objectPath = QStringLiteral("/app/calmport/Calmport/FixNow");
inline const QString interfaceName = QStringLiteral("app.calmport.Calmport.FixNow");

class Service : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.calmport.Calmport.FixNow")
public:
    explicit Service(std::function<QCoro::Task<QString>()> run, QObject *parent = nullptr);

public Q_SLOTS:
    Q_SCRIPTABLE QString Run();

private:
    std::function<QCoro::Task<QString>()> m_run;
};

// Asks the instance that owns `service` on `bus`; its line, or an error message in `error`.
QString call(QDBusConnection bus, const QString &service, QString &error);

} // namespace calmport::FixNowCall
