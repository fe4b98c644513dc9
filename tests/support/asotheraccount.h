#pragma once

// Runs this test program again as the account nobody (root only), with variables added to its
// environment: the child's main() tells from them what to do and prints its answer.

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QString>

#include <grp.h>
#include <unistd.h>

struct OtherAccountRun
{
    bool started = false; // false: the child did not start or end (error says why)
    bool accountChanged = false; // false: this machine did not let the account change
    bool exitedWell = false; // ended normally with exit code 0
    QString output; // what it printed
    QString error;
};

inline OtherAccountRun runAsOtherAccount(const QMap<QString, QString> &variables)
{
    constexpr uid_t nobody = 65534;
    constexpr int cannotChangeAccount = 125;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(cannotChangeAccount);
    });
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    OtherAccountRun run;
    run.started = child.waitForFinished(-1);
    run.error = child.errorString();
    if (!run.started)
        return run;
    run.accountChanged = child.exitCode() != cannotChangeAccount;
    run.exitedWell = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    run.output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return run;
}
