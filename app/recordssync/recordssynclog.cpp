/*
 * Defines the logging category that the recording synchroniser's debug output goes to.
 */
#include "app/recordssync/recordssynclog.h"

Q_LOGGING_CATEGORY(lcRecordsSync, "orvex.app.recordssync")
