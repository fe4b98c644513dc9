/*
 * Defines the accounts logging category under the name its header declares.
 */
#include "app/accounts/accountslog.h"

Q_LOGGING_CATEGORY(lcAccounts, "orvex.app.accounts")
