#pragma once

#include <QMetaType>
#include <QString>

// A new-version record as the version service sends it (JSON keys as the field names).
struct VersionInfo
{
    bool valid = false;
    QString version;
    QString date;
    bool critical = false;
    QString link;
    QString changelog;
    QString info;
};

Q_DECLARE_METATYPE(VersionInfo)
