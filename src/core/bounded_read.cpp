/*
 * Gathers what a device delivers into one growing array.
 */
#include "bounded_read.h"

#include <QIODevice>

namespace calmport {

QByteArray readAtMost(QIODevice &device, qint64 limit)
{
    QByteArray bytes;
    char piece[16 * 1024];
    // `<=` rather than `<`: at exactly `limit` bytes one more read tells whether the device holds
    // more.
    while (bytes.size() <= limit) {
        const qint64 got = device.read(piece, sizeof piece);
        if (got <= 0)
            break;
        bytes.append(piece, got);
    }
    return bytes;
}

} // namespace calmport
