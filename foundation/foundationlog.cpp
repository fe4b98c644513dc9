/*
 * Defines the debug-output category that the header declares.
 */
#include "foundation/foundationlog.h"

Q_LOGGING_CATEGORY(lcFoundation, "orvex.foundation")
