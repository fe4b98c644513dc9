/*
 * Defines the logging category that the header declares.
 */
#include "api/apilog.h"

Q_LOGGING_CATEGORY(lcApi, "orvex.api")
