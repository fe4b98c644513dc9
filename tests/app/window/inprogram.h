#pragma once

// Runs a Qt Test object inside the whole program (runOrvex), on its event loop once it is idle
// after the start: the API on free ports, and no other copy of the program in the way. `hooks`
// carries the test's own seams; the caller keeps a home of its own (TemporaryHome) around it.

#include "app/orvexstartup.h"
#include "foundation/apphelper.h"

#include <QCoreApplication>
#include <QTest>

template <typename Test> int runTestInProgram(int argc, char **argv, OrvexStartupHooks hooks)
{
    hooks.instanceCheck.listProcesses = [] { return QList<AppHelper::RunningProcess> {}; };
    hooks.apiHttpPort = 0;
    hooks.apiWebSocketPort = 0;
    int status = 1;
    hooks.onIdle = [&] {
        Test test;
        status = QTest::qExec(&test, argc, argv);
        QCoreApplication::exit(0);
    };
    const int code = runOrvex(argc, argv, hooks);
    return status != 0 ? status : code;
}
