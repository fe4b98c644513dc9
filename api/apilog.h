#pragma once

#include <QLoggingCategory>

// Debug-output category of the API server and its commands ("orvex.api").
Q_DECLARE_LOGGING_CATEGORY(lcApi)
