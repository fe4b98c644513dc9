#pragma once

#include <QLoggingCategory>

// Debug-output category of the recognition library ("orvex.recognition").
Q_DECLARE_LOGGING_CATEGORY(lcRecognition)
