#pragma once

// Reads a settings file the way a person checks it: the element names and texts, the root element
// first (with an empty text). Used by the tests of the settings classes.
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QXmlStreamReader>

inline QList<QPair<QString, QString>> xmlElements(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    QList<QPair<QString, QString>> elements;
    xml.readNextStartElement(); // root
    elements.append({xml.name().toString(), QString()});
    while (xml.readNextStartElement())
        elements.append({xml.name().toString(), xml.readElementText()});
    return elements;
}
