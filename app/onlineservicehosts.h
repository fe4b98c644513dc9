#pragma once

// Default addresses of the two hosts of the online service: the product host (versions, web
// interface and resource updates, algorithm definitions, recordings) and the account host
// (accounts, games, the service page). Macros so that class information can name them in
// literal texts; the program's settings may replace both.
#define ORVEX_PRODUCT_HOST "https://service.orvex.app"
#define ORVEX_ACCOUNT_HOST "https://account.orvex.app"
