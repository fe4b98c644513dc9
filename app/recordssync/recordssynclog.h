#pragma once

#include <QLoggingCategory>

// Debug output of the recording synchroniser.
Q_DECLARE_LOGGING_CATEGORY(lcRecordsSync)
