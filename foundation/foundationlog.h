#pragma once

#include <QLoggingCategory>

// Debug-output category of the foundation library ("orvex.foundation").
Q_DECLARE_LOGGING_CATEGORY(lcFoundation)
