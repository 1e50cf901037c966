/*
 * Runs a throwing function through runGuarded, with HOLLVAN_UNATTENDED set and then unset. The
 * exception text must reach stderr either way, and a message box may appear only when the run is
 * attended.
 */
#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/ModalWatch.h"
#include "tests/fixtures/StderrCapture.h"

#include "support/ExceptionDisplay.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

TEST(Unattended, ExceptionDisplayWritesStderrOnlyWhenUnattended)
{
    for (const bool unattendedMode : {true, false}) {
        SCOPED_TRACE(unattendedMode ? "unattended" : "attended");
        EnvGuard unattended("HOLLVAN_UNATTENDED",
                            unattendedMode ? std::optional(QByteArray("1")) : std::nullopt);
        ModalWatch watch;
        StderrCapture capture;
        runGuarded([] { throw std::runtime_error("Urządzenie odłączone"); });
        // The style may add warnings of its own after the line.
        const QString text = capture.text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Hollvan: Urządzenie odłączone\n")))
            << qPrintable(text);
        // Unattended, the watch must see no window at all; attended, it must see exactly one
        // QMessageBox.
        if (unattendedMode)
            EXPECT_TRUE(watch.seen.isEmpty());
        else
            EXPECT_EQ(watch.seen, QStringList {QStringLiteral("QMessageBox")});
    }
}

} // namespace
