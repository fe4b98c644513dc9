#pragma once

#include <QObject>

// Placeholder for conversions of text data files; it has no operations of its own yet.
class TDFConverter : public QObject
{
    Q_OBJECT
public:
    explicit TDFConverter(QObject *parent = nullptr);
};
