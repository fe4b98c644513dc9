/*
 * Defines the constructor, which only hands the parent to BaseOrvexSettings.
 */
#include "app/orvexsettings.h"

OrvexSettings::OrvexSettings(QObject *parent)
    : BaseOrvexSettings(parent)
{ }
