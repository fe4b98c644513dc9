/*
 * Gives the header's logging category its definition and filterable name.
 */
#include "app/window/windowlog.h"

// A filter rule such as orvex.*=false matches this name.
Q_LOGGING_CATEGORY(lcWindow, "orvex.app.window")
