#pragma once

#include <QString>

// Process-wide texts set up at start-up before any settings object exists. GUI thread; written
// once at start-up (tests set them before creating the objects that read them).

// Full path of Settings.xml; the application's settings classes open their file here.
extern QString settingsFilePath;
// The version-check address of the online service (product host + "/downloads/version.php").
extern QString versionCheckUrl;
// The web-interface update address (product host + "/http-updates/http-updates.php").
extern QString webUpdateUrl;
