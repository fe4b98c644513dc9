#pragma once

#include "foundation/apphelper.h"

#include <functional>

// The program's start-up and shutdown, as main runs them: the application-common object, the
// single-instance check, the folders and the language, the application model, the window's
// place, the event loop, then the model's finish and the objects destroyed in order.
//
// GUI thread (main's). Where a display exists the window opens (OrvexWindow); without one the
// program runs headless: the API server listens on all interfaces and serves the web interface,
// which the start-up installs or updates before the window's web views open.
//
// A stop (SIGINT, SIGTERM, the API's close, the window's close; see StopRequest) is obeyed at any
// moment: during the start-up it ends whatever the start-up waits for (the web update leaves the
// installed interface as it was), the rest of the start-up and the event loop are skipped, and
// the shutdown runs in the same order as after the event loop. A second stop changes nothing.
struct OrvexStartupHooks
{
    // The single-instance check's seams (tests hand in a process list).
    AppHelper::InstanceCheckHooks instanceCheck;
    // Called right after the folders are set up, before the model exists (tests point the
    // online service at a local stand-in here).
    std::function<void()> afterPaths;
    // Called once the event loop runs and has nothing to do (the start-up timing reads it).
    std::function<void()> onIdle;
    // The API's ports when not negative, in place of the program's (HTTP 4336, WebSocket 1336);
    // 0 picks a free port (tests read it from OrvexModel::Instance()->apiServer()).
    int apiHttpPort = -1;
    int apiWebSocketPort = -1;
    // The equipment survey's results for the model's warning (default: this machine's).
    class WindowsSystemInfo *systemInfo = nullptr;
};

// Runs the program; the process exit code: 0 after a normal end (a stop at any moment
// included) or when another program of the family runs, -1 when the window cannot be loaded.
int runOrvex(int argc, char **argv, const OrvexStartupHooks &hooks = {});
