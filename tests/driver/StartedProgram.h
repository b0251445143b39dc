// What the tests against programs of their own share: a program the test started, stopped by its
// process id at the end, and canboatjs's scripts (tests/support/canboatjs) run with Node.js, where
// make test has installed canboatjs into the build. A test that uses these defines NODE_EXE,
// CANBOATJS_MODULES and CANBOATJS_SCRIPTS.
#pragma once

#include "DriverHarness.h"

#include <QFileInfo>
#include <QProcess>

class Started {
public:
    Started(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {})
    {
        if (!environment.isEmpty())
            process.setProcessEnvironment(environment);
        process.start(program, arguments);
    }
    ~Started()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(BusTimeoutMs);
        }
    }
    // The next line of its standard output, waiting for it; empty once it has ended.
    QString Line()
    {
        WaitFor([this] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    QProcess process;
};

inline bool HaveCanboatjs() { return QFileInfo::exists(CANBOATJS_MODULES "/@canboat/canboatjs"); }

// The script of tests/support/canboatjs named, with canboatjs on Node's path.
inline Started Canboatjs(const char* script, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(CANBOATJS_MODULES));
    return Started(QStringLiteral(NODE_EXE), QStringList{QStringLiteral(CANBOATJS_SCRIPTS "/") + script} + arguments,
                   environment);
}
