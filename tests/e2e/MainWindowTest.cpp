#include "app/TMainForm.h"
#include "app/TPortEdit.h"
#include "app/TStatusBar.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "serial/widgets/TComComboBox.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/PasswordScript.h"
#include "tests/fixtures/PtyDevice.h"
#include "tests/fixtures/ServerRig.h"
#include "tests/fixtures/TcpClient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

struct ControlState
{
    bool pswd, cfg, combo, edit, open, close;
    const char *pswdHint;
};

// The operator console of a manually started program: a working directory
// with a configuration, two devices in dev/ and no password file yet. The
// window keeps the server port it reads, the default one.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(com1.isValid() && com2.isValid());
        ASSERT_TRUE(rig.prepare());
        ASSERT_TRUE(
            rig.writeConfigurationText(QStringLiteral("Manual\n127.0.0.1\tlocalhost\t1\n")));
        ASSERT_TRUE(rig.linkDevice(com1.slavePath(), QStringLiteral("COM1")));
        ASSERT_TRUE(rig.linkDevice(com2.slavePath(), QStringLiteral("COM2")));
    }

    void start() { ASSERT_TRUE(rig.show(QStringLiteral("Witamy w programie Hollvan"))); }

    void expectControls(const ControlState &want, const char *state)
    {
        SCOPED_TRACE(state);
        EXPECT_EQ(rig.form->SpeedButtonPswd->isEnabled(), want.pswd);
        EXPECT_EQ(rig.form->SpeedButtonCfg->isEnabled(), want.cfg);
        EXPECT_EQ(rig.form->ComComboBox->isEnabled(), want.combo);
        EXPECT_EQ(rig.form->EditPort->isEnabled(), want.edit);
        EXPECT_EQ(rig.form->SpeedButtonOpen->isEnabled(), want.open);
        EXPECT_EQ(rig.form->SpeedButtonClose->isEnabled(), want.close);
        EXPECT_EQ(rig.form->SpeedButtonPswd->toolTip(), QString::fromUtf8(want.pswdHint));
        EXPECT_TRUE(rig.form->SpeedButtonExit->isEnabled() && rig.form->SpeedButtonHelp->isEnabled()
                    && rig.form->SpeedButtonAbout->isEnabled());
        EXPECT_FALSE(rig.form->SpeedButtonTest->isVisible());
    }

    void logIn()
    {
        ModalScript script({enterPassword(QString())});
        rig.form->SpeedButtonPswd->click();
        ASSERT_TRUE(script.finished());
        ASSERT_TRUE(rig.form->LoggedIn);
    }

    QString panel(int i) const
    {
        rig.form->RefreshStatusTexts();
        return rig.form->StatusBar->panelText(i);
    }

    // The colour at the middle of an owner-drawn panel's image.
    QRgb imageMiddle(int panel)
    {
        const QImage shot = rig.form->StatusBar->grab().toImage();
        const QRect rect = rig.form->StatusBar->panelRect(panel);
        return shot.pixel(rect.topLeft() + QPoint(1, 2) + QPoint(8, 8));
    }

    QRgb listMiddle(int index) { return rig.form->ImageList.image(index).pixel(8, 8); }

    PtyDevice com1; // outlive the program, which closes its port first
    PtyDevice com2;
    ServerRig rig;
};

const ControlState AuthorizationControls{true, false, false, false, false, false, "Wprowadź hasło"};
const ControlState ConfigurationControls{true, true, true, true, true, false, "Zmień hasło"};
const ControlState TransmissionControls{false, false, false, false, false, true, "Zmień hasło"};

} // namespace

TEST_F(MainWindow, WalksThroughTheThreeOperatorStates)
{
    start();
    expectControls(AuthorizationControls, "Authorization");
    EXPECT_EQ(panel(0), QStringLiteral("AUTORYZACJA"));
    EXPECT_EQ(panel(4), QStringLiteral("Wprowadź hasło"));
    EXPECT_EQ(imageMiddle(1), listMiddle(ImageRedLamp));
    EXPECT_EQ(imageMiddle(3), listMiddle(ImageKey));

    // A fresh data folder: the empty password logs in and the file appears.
    logIn();
    EXPECT_TRUE(rig.logged(QStringLiteral("Użytkownik zalogowany")));
    EXPECT_TRUE(QFile::exists(QStringLiteral("data/Hollvan.pw")));
    expectControls(ConfigurationControls, "Configuration");
    EXPECT_EQ(rig.form->ComComboBox->toolTip(), QStringLiteral("Wybierz port szeregowy dla ZMT"));
    EXPECT_EQ(rig.form->SpeedButtonOpen->toolTip(), QStringLiteral("Uaktywnij serwer"));
    EXPECT_EQ(panel(0), QStringLiteral("KONFIGURACJA"));
    EXPECT_EQ(panel(4), QStringLiteral("Włącz serwer"));
    EXPECT_EQ(imageMiddle(1), listMiddle(ImageYellowLamp));
    EXPECT_EQ(imageMiddle(3), listMiddle(ImageOpenPadlock));

    rig.form->SpeedButtonOpen->click();
    ASSERT_TRUE(rig.form->ServerSocket->Active());
    expectControls(TransmissionControls, "Transmission");
    EXPECT_EQ(panel(0), QStringLiteral("TRANSMISJA:0"));
    EXPECT_EQ(panel(4), QStringLiteral("Wyłącz serwer"));
    EXPECT_EQ(imageMiddle(1), listMiddle(ImageGreenLamp));
    EXPECT_EQ(imageMiddle(3), listMiddle(ImageClosedPadlock));
    EXPECT_EQ(rig.form->EditPort->text(), QStringLiteral("Port:10001"));
    EXPECT_EQ(rig.form->StatusBar->panelWidth(1), 16 + 5);
    EXPECT_EQ(rig.form->StatusBar->panelWidth(2), 16 + 6);

    // No connections: Close asks nothing and logs the operator out.
    rig.form->SpeedButtonClose->click();
    EXPECT_FALSE(rig.form->ServerSocket->Active());
    EXPECT_FALSE(rig.form->ComPort->Connected());
    expectControls({true, false, false, false, false, false, "Wprowadź hasło"}, "after Close");
    EXPECT_EQ(panel(0), QStringLiteral("AUTORYZACJA"));
    EXPECT_TRUE(rig.logged(QStringLiteral("Serwer jest wyłączony")));
    EXPECT_TRUE(rig.logged(QStringLiteral("Port szeregowy jest zamknięty")));
}

TEST_F(MainWindow, CloseWithConnectionsAsksFirst)
{
    start();
    logIn();
    rig.form->SpeedButtonOpen->click();
    ASSERT_TRUE(rig.form->ServerSocket->Active());
    TcpClient client;
    ASSERT_TRUE(client.connectTo(10001));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->ConnectionCount() == 1; }, 10000));
    EXPECT_EQ(panel(0), QStringLiteral("TRANSMISJA:1"));

    // The request lamp lights while a request waits.
    EXPECT_EQ(imageMiddle(2), listMiddle(ImageUnlitBulb));
    ASSERT_TRUE(client.send("REQ"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->RequestTexts.isEmpty(); }, 10000));
    EXPECT_EQ(imageMiddle(2), listMiddle(ImageLitBulb));

    SeenMessage seen;
    {
        ModalScript script({answerMessage("BitBtnRight", &seen)});
        rig.form->SpeedButtonClose->click();
        ASSERT_TRUE(script.finished());
    }
    EXPECT_EQ(seen.caption, QStringLiteral("Ostrzeżenie"));
    EXPECT_EQ(seen.text, QStringLiteral("Niektóre połączenia są aktywne\nZamknąc serwer?"));
    EXPECT_EQ(seen.leftButton, QStringLiteral("Tak"));
    EXPECT_TRUE(rig.form->ServerSocket->Active());
    EXPECT_TRUE(rig.form->ComPort->Connected());
    EXPECT_TRUE(rig.form->LoggedIn);

    ModalScript script({answerMessage("BitBtnLeft")});
    rig.form->SpeedButtonClose->click();
    ASSERT_TRUE(script.finished());
    EXPECT_FALSE(rig.form->ServerSocket->Active());
    EXPECT_FALSE(rig.form->LoggedIn);
    EXPECT_TRUE(rig.form->RequestTexts.isEmpty());
    EXPECT_TRUE(client.waitForClosed());
}

TEST_F(MainWindow, WrongPasswordIsLogged)
{
    start();
    ModalScript script({enterPassword(QStringLiteral("nie to"))});
    rig.form->SpeedButtonPswd->click();
    ASSERT_TRUE(script.finished());
    EXPECT_FALSE(rig.form->LoggedIn);
    EXPECT_TRUE(rig.logged(QStringLiteral("Niepoprawne hasło")));
    expectControls(AuthorizationControls, "still Authorization");
}

TEST_F(MainWindow, PortEntryPanelFollowsTheWindowWidth)
{
    start();
    for (int width : {480, 600, 260, 200}) {
        rig.form->resize(width, 400);
        (void)QTest::qWaitFor([&] { return rig.form->width() == width; }, 1000);
        EXPECT_EQ(rig.form->PanelEmpty->width(), qMax(0, rig.form->width() - 254)) << width;
    }
}

TEST_F(MainWindow, PortChoicesSurviveARestart)
{
    start();
    logIn();
    ASSERT_EQ(rig.form->ComComboBox->GetText(), QStringLiteral("COM1"));
    const int com2Index = rig.form->ComComboBox->findText(QStringLiteral("COM2"));
    ASSERT_GE(com2Index, 0);
    rig.form->ComComboBox->setCurrentIndex(com2Index);
    emit rig.form->ComComboBox->activated(com2Index);
    EXPECT_EQ(rig.form->ComPort->Port(), QStringLiteral("COM2"));
    rig.form->EditPort->setText(QStringLiteral("Port:1962"));
    ASSERT_TRUE(rig.form->close());
    EXPECT_EQ(rig.work.readFile(QStringLiteral("data/Hollvan.pr")),
              QByteArray("RS232=COM2\r\nPort:1962"));

    rig.stop();
    start();
    EXPECT_EQ(rig.form->ComComboBox->GetText(), QStringLiteral("COM2"));
    EXPECT_EQ(rig.form->ComPort->Port(), QStringLiteral("COM2"));
    EXPECT_EQ(rig.form->EditPort->text(), QStringLiteral("Port:1962"));
    EXPECT_EQ(rig.form->EditPort->PortValue(), 1962);
}

// A data file that cannot be read is reported once at start-up, and the
// start-up goes on to the manual state. A missing port settings file is no
// news: the tests above start without one and meet no message.
TEST_F(MainWindow, StartUpTellsWhichDataFileCannotBeRead)
{
    struct Case
    {
        const char *name;
        const char *folderInPlaceOf; // a folder where the file should be
        const char *removed; // or nothing at all
        const char *caption;
        const char *text;
    };
    const Case cases[] = {
        {"port settings unreadable", "data/Hollvan.pr", nullptr, "Błąd",
         "Brak dostępu do pliku konfiguracyjnego"},
        {"configuration unreadable", "data/Hollvan.cf", "data/Hollvan.cf", "Błąd",
         "Brak dostępu do pliku konfiguracyjnego"},
        {"configuration missing", nullptr, "data/Hollvan.cf", "Ostrzeżenie",
         "Nie znaleziono pliku konfiguracyjnego"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(rig.work.filePath(QStringLiteral("data"))).removeRecursively());
        ASSERT_TRUE(rig.work.writeDataFile(QStringLiteral("Hollvan.cf"), QStringLiteral("Manual\n")));
        if (c.removed) {
            ASSERT_TRUE(QFile::remove(rig.work.filePath(QLatin1String(c.removed))));
        }
        if (c.folderInPlaceOf) {
            ASSERT_TRUE(rig.work.makeFolder(QLatin1String(c.folderInPlaceOf)));
        }
        SeenMessage seen;
        ModalScript script({answerMessage("BitBtnLeft", &seen)});
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->SpeedButtonTest->isHidden(); }, 10000));
        EXPECT_TRUE(script.finished());
        EXPECT_EQ(seen.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(seen.text, QString::fromUtf8(c.text));
        EXPECT_FALSE(rig.form->LoggedIn);
        rig.stop();
    }
}
