#pragma once

#include <QLoggingCategory>

// Debug output of the application layer.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
