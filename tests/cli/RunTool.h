// Running pelvaro-batch from a test.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace pelvaro::test {

struct ToolResult {
    int exitCode; // -1 when the tool did not exit normally
    QString out, err;
};

// The tool with `arguments`, given `input` on standard input.
inline ToolResult runTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral(PELVARO_BATCH_PATH), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace pelvaro::test
