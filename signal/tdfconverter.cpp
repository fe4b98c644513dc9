/*
 * Holds only a constructor that passes the parent to QObject.
 */
#include "signal/tdfconverter.h"

TDFConverter::TDFConverter(QObject *parent)
    : QObject(parent)
{ }
