#pragma once

#include <QLoggingCategory>

// Debug-output category of the signal library ("orvex.signal").
Q_DECLARE_LOGGING_CATEGORY(lcSignal)
