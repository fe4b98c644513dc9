/*
 * Only the constructor is defined; it hands parent to QObject.
 */
#include "signal/edfconverter.h"

EDFConverter::EDFConverter(QObject *parent)
    : QObject(parent)
{ }
