#pragma once

#include <QLoggingCategory>

// Debug-output category of the acquisition engine and its devices ("orvex.engine").
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
