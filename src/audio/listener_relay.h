#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

namespace calmport {

// Hands property changes announced on any thread to listeners on their own threads.
// A listener goes away with its context object.
class ListenerRelay final : public QObject
{
    Q_OBJECT

public:
    void add(std::uint32_t selector, QObject *context, std::function<void()> block);

Q_SIGNALS:
    // Emitted from any thread; each matching listener runs queued on its context's thread.
    void announced(quint32 selector);
};

} // namespace calmport
