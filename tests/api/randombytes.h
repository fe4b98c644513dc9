#pragma once

// Bytes of a fixed random sequence, for files and bodies whose content a test compares.

#include <QByteArray>
#include <QRandomGenerator>

inline QByteArray randomBytes(qsizetype size, quint32 seed = 11)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : data)
        c = char(random.bounded(256));
    return data;
}
