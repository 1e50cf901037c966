/*
 * Checks that the Qt message filter drops only two exact start-up warnings, while messages that
 * merely look like them, or come at another level, still reach standard error.
 */
#include "tests/fixtures/StderrCapture.h"

#include "support/QtNoise.h"

#include <gtest/gtest.h>

#include <QtGlobal>

// Qt's two start-up warnings stay out of the journal; its other messages,
// and the program's, still reach it.
TEST(QtNoise, FiltersExactlyTheStartUpNoise)
{
    installQtNoiseFilter();
    StderrCapture capture;
    qWarning("This plugin does not support propagateSizeHints()");
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-hollvan'");
    qWarning("QSocketNotifier: Invalid socket 7 and type 'Read', disabling...");
    // Same opening words as the first warning but with more after them, and it is kept, so the
    // match is on the whole message and not on a prefix.
    qWarning("This plugin does not support propagateSizeHints() for this window");
    qCritical("QStandardPaths: XDG_RUNTIME_DIR not set");
    const QString text = capture.text();
    // The trailing newline matters: the kept "for this window" message also contains
    // propagateSizeHints(), but never directly before a line end.
    EXPECT_FALSE(text.contains(QStringLiteral("propagateSizeHints()\n"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("defaulting to"))) << qPrintable(text);
    for (const char *kept :
         {"QSocketNotifier: Invalid socket 7 and type 'Read', disabling...\n",
          "propagateSizeHints() for this window\n", "QStandardPaths: XDG_RUNTIME_DIR not set\n"})
        EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept << qPrintable(text);
}
