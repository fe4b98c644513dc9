#pragma once

#include <QLoggingCategory>

// Debug output of the window, its backend and the web pages' bridge.
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
