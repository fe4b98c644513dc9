#pragma once

#include <QMap>
#include <QString>

// A text-to-text map usable as the type of a settings property. Its stored forms are one child
// element per entry (XML) and a JSON object of strings; descriptors report its type as "StringMap".
using StringMap = QMap<QString, QString>;
