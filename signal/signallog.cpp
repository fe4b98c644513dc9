/*
 * Gives the logging category declared in the header its single definition.
 */
#include "signal/signallog.h"

Q_LOGGING_CATEGORY(lcSignal, "orvex.signal")
