/*
 * Checks that, with HOLLVAN_UNATTENDED set to 1, ShowMsgDlg shows no window, writes one line to
 * stderr and returns the left button's result, and that any other value keeps the interactive
 * dialog. Each case runs twice, once with JOURNAL_STREAM naming stderr and once without it,
 * because the journal form puts a priority before the line.
 */
#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/ModalWatch.h"
#include "tests/fixtures/StderrCapture.h"
#include "tests/fixtures/StreamId.h"

#include "ui/TMsgDlg.h"

#include <gtest/gtest.h>

#include <QTest>

#include <optional>

#include <unistd.h>

namespace {

// In the journal, an error or a warning message is filed at its priority; a
// question, answered at once, and information stay at the journal's default.
TEST(UnattendedMessage, MessageGoesToStderrAndTheLeftButtonAnswers)
{
    struct Case
    {
        int kind;
        int buttons;
        const char *text;
        const char *line;
        const char *priority; // in the journal
    };
    const Case cases[] = {
        {2, 2, "Serwer zostanie zamknięty\nJestes pewien?",
         "Hollvan: Ostrzeżenie: Serwer zostanie zamknięty / Jestes pewien? [Tak]\n", ""},
        {2, 1, "Niektóre połączenia są aktywne\nZamknąc serwer?",
         "Hollvan: Ostrzeżenie: Niektóre połączenia są aktywne / Zamknąc serwer? [OK]\n", ""},
        {3, 0, "Plik log nie może byc otwarty",
         "Hollvan: Błąd: Plik log nie może byc otwarty [Zamknij]\n", "<3>"},
        {2, 0, "Nie znaleziono pliku konfiguracyjnego",
         "Hollvan: Ostrzeżenie: Nie znaleziono pliku konfiguracyjnego [Zamknij]\n", "<4>"},
        {3, 7, "Brak dostępu", "Hollvan: Błąd: Brak dostępu [Zamknij]\n", "<3>"},
        {1, 0, "%1 100%", "Hollvan: Informacja: %1 100% [Zamknij]\n", ""},
        {0, 7, "Tekst", "Hollvan: Komunikat: Tekst [Zamknij]\n", ""},
    };
    EnvGuard unattended("HOLLVAN_UNATTENDED", QByteArray("1"));
    QWidget owner;
    owner.show();
    ModalWatch watch;
    for (const bool journal : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text);
            SCOPED_TRACE(journal ? "the journal" : "a file");
            StderrCapture capture;
            // Created after the capture, so streamIdOf reads STDERR_FILENO as the capture leaves
            // it; without the journal the variable is left unset.
            EnvGuard stream("JOURNAL_STREAM",
                            journal ? std::optional(streamIdOf(STDERR_FILENO)) : std::nullopt);
            // The line joins the kind's caption, the text with each newline turned into " / ", and
            // the left button's caption in brackets; a "%1" in the text is printed as it stands.
            EXPECT_EQ(ShowMsgDlg(&owner, c.kind, c.buttons, QString::fromUtf8(c.text)), 1);
            EXPECT_EQ(capture.text(),
                      QString::fromUtf8(journal ? c.priority : "") + QString::fromUtf8(c.line));
        }
    }
    // A window that had been shown would have been seen by the watch, and a
    // dialog left behind would still be among the owner's children.
    QTest::qWait(50);
    EXPECT_TRUE(watch.seen.isEmpty()) << qPrintable(watch.seen.join(u' '));
    EXPECT_TRUE(owner.findChildren<TMsgDlg *>().isEmpty());
}

TEST(UnattendedMessage, OnlyTheValueOneSkipsTheWindow)
{
    // Unset, "0" and an empty value must each still bring up the window. The script presses the
    // right button, and only a shown dialog can return that button's 3 and record the text.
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
