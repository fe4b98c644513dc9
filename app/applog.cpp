/*
 * Defines the application layer's logging category under the name "orvex.app".
 */
#include "app/applog.h"

Q_LOGGING_CATEGORY(lcApp, "orvex.app")
