/*
 * Installs, once, a message handler that drops two known Qt warnings and forwards every other
 * message to the handler it replaced.
 */
#include "support/QtNoise.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler previousHandler = nullptr;

bool isNoise(QtMsgType type, const QString &message)
{
    return type == QtWarningMsg
        && (message == QLatin1String("This plugin does not support propagateSizeHints()")
            || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")));
}

void filterQtNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!isNoise(type, message) && previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void installQtNoiseFilter()
{
    // A second install would save filterQtNoise itself as the previous handler, and every message
    // would then forward to itself without end.
    if (previousHandler)
        return;
    // Qt hands back its default handler when no other was installed.
    previousHandler = qInstallMessageHandler(filterQtNoise);
}
