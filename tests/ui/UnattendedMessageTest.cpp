#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/ModalWatch.h"
#include "tests/fixtures/StderrCapture.h"

#include "ui/TMsgDlg.h"

#include <gtest/gtest.h>

#include <QTest>

#include <optional>

namespace {

TEST(UnattendedMessage, MessageGoesToStderrAndTheLeftButtonAnswers)
{
    struct Case
    {
        int kind;
        int buttons;
        const char *text;
        const char *line;
    };
    const Case cases[] = {
        {2, 2, "Serwer zostanie zamknięty\nJestes pewien?",
         "Hollvan: Ostrzeżenie: Serwer zostanie zamknięty / Jestes pewien? [Tak]\n"},
        {2, 1, "Niektóre połączenia są aktywne\nZamknąc serwer?",
         "Hollvan: Ostrzeżenie: Niektóre połączenia są aktywne / Zamknąc serwer? [OK]\n"},
        {3, 0, "Plik log nie może byc otwarty",
         "Hollvan: Błąd: Plik log nie może byc otwarty [Zamknij]\n"},
        {1, 0, "%1 100%", "Hollvan: Informacja: %1 100% [Zamknij]\n"},
        {0, 7, "Tekst", "Hollvan: Komunikat: Tekst [Zamknij]\n"},
    };
    EnvGuard unattended("HOLLVAN_UNATTENDED", QByteArray("1"));
    QWidget owner;
    owner.show();
    ModalWatch watch;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        StderrCapture capture;
        EXPECT_EQ(ShowMsgDlg(&owner, c.kind, c.buttons, QString::fromUtf8(c.text)), 1);
        EXPECT_EQ(capture.text(), QString::fromUtf8(c.line));
    }
    // A window that had been shown would have been seen by the watch, and a
    // dialog left behind would still be among the owner's children.
    QTest::qWait(50);
    EXPECT_TRUE(watch.seen.isEmpty()) << qPrintable(watch.seen.join(u' '));
    EXPECT_TRUE(owner.findChildren<TMsgDlg *>().isEmpty());
}

TEST(UnattendedMessage, OnlyTheValueOneSkipsTheWindow)
{
    for (const std::optional<QByteArray> &value :
         {std::optional<QByteArray>(), std::optional(QByteArray("0")),
          std::optional(QByteArray())}) {
        SCOPED_TRACE(value ? value->constData() : "(unset)");
        EnvGuard unattended("HOLLVAN_UNATTENDED", value);
        SeenMessage seen;
        ModalScript script({answerMessage("BitBtnRight", &seen)});
        EXPECT_EQ(ShowMsgDlg(nullptr, 2, 2, QStringLiteral("Pytanie?")), 3);
        EXPECT_TRUE(script.finished());
        EXPECT_EQ(seen.text, QStringLiteral("Pytanie?"));
    }
}

} // namespace
