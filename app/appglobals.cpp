/*
 * Defines the start-up globals; both service addresses join the product host with fixed paths.
 */
#include "app/appglobals.h"

#include "app/onlineservicehosts.h"

QString settingsFilePath;
QString versionCheckUrl = QStringLiteral(ORVEX_PRODUCT_HOST "/downloads/version.php");
QString webUpdateUrl = QStringLiteral(ORVEX_PRODUCT_HOST "/http-updates/http-updates.php");
