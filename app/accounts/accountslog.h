#pragma once

#include <QLoggingCategory>

// Debug output of the accounts. Never a password, a login token or an address that holds one.
Q_DECLARE_LOGGING_CATEGORY(lcAccounts)
