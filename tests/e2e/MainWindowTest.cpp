#include "app/TMainForm.h"
#include "app/TPortEdit.h"
#include "app/TStatusBar.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "serial/widgets/TComComboBox.h"
#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/PasswordScript.h"
#include "tests/fixtures/PtyDevice.h"
#include "tests/fixtures/ServerRig.h"
#include "tests/fixtures/StderrCapture.h"
#include "tests/fixtures/TcpClient.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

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

// What an operator sees when hovering over a control: the tooltip Qt shows
// for the help event of a hover, empty when none shows.
QString hoverHint(QWidget *control)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->inherits("QTipLabel"))
            window->hide();
    }
    const QPoint middle = control->rect().center();
    QHelpEvent hover(QEvent::ToolTip, middle, control->mapToGlobal(middle));
    QApplication::sendEvent(control, &hover);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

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

// The panel takes the width the buttons and the toolbar's drag handle leave,
// so Help and About stay in sight at the right edge, right after it.
TEST_F(MainWindow, PortEntryPanelFollowsTheWindowWidth)
{
    start();
    TMainForm &form = *rig.form;
    const int handle = form.MainToolBar->style()->pixelMetric(QStyle::PM_ToolBarHandleExtent,
                                                              nullptr, form.MainToolBar);
    // Narrowed and widened again: the buttons that did not fit come back.
    for (int width : {480, 600, 480, 290, 200, 480}) {
        form.resize(width, 400);
        (void)QTest::qWaitFor([&] { return form.width() == width; }, 1000);
        const int panel = form.width() - 254 - handle;
        EXPECT_EQ(form.PanelEmpty->width(), qMax(0, panel)) << width;
        if (panel <= 0)
            continue;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return form.SpeedButtonHelp->mapTo(&form, QPoint(0, 0)).x()
                    == form.PanelEmpty->mapTo(&form, QPoint(form.PanelEmpty->width(), 0)).x();
            },
            5000))
            << width;
        EXPECT_TRUE(form.SpeedButtonAbout->isVisible()) << width;
        EXPECT_LE(form.SpeedButtonAbout->mapTo(&form, QPoint(25, 0)).x(), form.width()) << width;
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

// Unattended, a start without autostart waits for an operator who is not
// there: it says so once on standard error, with the reason.
TEST_F(MainWindow, UnattendedStartThatWillNotServeSaysWhy)
{
    EnvGuard unattended("HOLLVAN_UNATTENDED", QByteArray("1"));
    enum class Make { Text, Nothing, Folder, NoPermission };
    struct Case
    {
        Make make;
        const char *text; // the configuration file's text
        const char *reason; // empty: the start serves
    };
    const Case cases[] = {
        {Make::Nothing, "", "data/Hollvan.cf is missing"},
        {Make::Folder, "", "data/Hollvan.cf is not a file"},
        {Make::NoPermission, "Auto\n", "data/Hollvan.cf cannot be read: Permission denied"},
        {Make::Text, "Manual\n", "the first line of data/Hollvan.cf is \"Manual\", not \"Auto\""},
        {Make::Text, "auto\n", "the first line of data/Hollvan.cf is \"auto\", not \"Auto\""},
        {Make::Text, "Auto \n", "the first line of data/Hollvan.cf is \"Auto \", not \"Auto\""},
        {Make::Text, "\n", "the first line of data/Hollvan.cf is \"\", not \"Auto\""},
        {Make::Text, "", "data/Hollvan.cf is empty"},
        {Make::Text, "Auto", "the first line of data/Hollvan.cf, \"Auto\", has no line end"},
        {Make::Text, "Auto\n", ""},
    };
    const QString said = QStringLiteral("Hollvan: the server will not start without an operator: ");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        if (c.make == Make::NoPermission && WorkDir::runningAsRoot())
            continue; // root reads any file
        const QString cf = QStringLiteral("data/Hollvan.cf");
        QFile::remove(rig.work.filePath(cf));
        QDir(rig.work.filePath(cf)).removeRecursively();
        if (c.make == Make::Folder) {
            ASSERT_TRUE(rig.work.makeFolder(cf));
        }
        if (c.make == Make::Text || c.make == Make::NoPermission) {
            ASSERT_TRUE(rig.writeConfigurationText(QString::fromUtf8(c.text)));
        }
        if (c.make == Make::NoPermission) {
            ASSERT_TRUE(rig.work.makeUnreadable(cf, WorkDir::Unreadable::NoPermission));
        }
        StderrCapture capture;
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->SpeedButtonTest->isHidden(); }, 10000));
        rig.stop();
        const QString text = capture.text();
        if (*c.reason) {
            EXPECT_EQ(text.count(said), 1) << qPrintable(text);
            EXPECT_TRUE(text.contains(said + QString::fromUtf8(c.reason) + u'\n'))
                << qPrintable(text);
        } else {
            EXPECT_FALSE(text.contains(said)) << qPrintable(text);
        }
    }
}

// A control shows its hint on hovering only while it is enabled; a disabled
// one keeps its hint text for when it is enabled again, and shows nothing.
TEST_F(MainWindow, HintsShowOnlyOnEnabledControls)
{
    start();
    TMainForm &form = *rig.form;
    struct Hover
    {
        QWidget *control;
        const char *authorization, *configuration, *transmission;
    };
    const Hover hovers[] = {
        {form.SpeedButtonPswd, "Wprowadź hasło", "Zmień hasło", ""},
        {form.SpeedButtonCfg, "", "Skonfiguruj serwer", ""},
        {form.ComComboBox, "", "Wybierz port szeregowy dla ZMT", ""},
        {form.EditPort, "", "Wybierz port komunikacyjny dla Pendrik", ""},
        {form.SpeedButtonOpen, "", "Uaktywnij serwer", ""},
        {form.SpeedButtonClose, "", "", "Zamknij serwer"},
        {form.SpeedButtonExit, "Wyjście", "Wyjście", "Wyjście"},
        {form.SpeedButtonHelp, "Pomoc", "Pomoc", "Pomoc"},
        {form.SpeedButtonAbout, "O programie", "O programie", "O programie"},
    };
    const auto expectHints = [&](const char *Hover::*state, const char *name) {
        SCOPED_TRACE(name);
        for (const Hover &h : hovers)
            EXPECT_EQ(hoverHint(h.control), QString::fromUtf8(h.*state))
                << qPrintable(h.control->objectName());
    };
    expectHints(&Hover::authorization, "Authorization");
    logIn();
    expectHints(&Hover::configuration, "Configuration");
    EXPECT_EQ(form.SpeedButtonClose->toolTip(), QStringLiteral("Zamknij serwer"));
    form.SpeedButtonOpen->click();
    ASSERT_TRUE(form.ServerSocket->Active());
    expectHints(&Hover::transmission, "Transmission");
    form.SpeedButtonClose->click();
    expectHints(&Hover::authorization, "Authorization again");
}

// Verdana 11 pixels high whatever the screen's resolution; without Verdana,
// an installed sans face at the same size.
TEST_F(MainWindow, WindowFontIsVerdanaElevenPixelsOrTheClosestSansFace)
{
    start();
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    sans.setFamilies({QStringLiteral("sans-serif")});
    const QString sansFace = QFontInfo(sans).family();
    for (QWidget *widget :
         {static_cast<QWidget *>(rig.form.get()), static_cast<QWidget *>(rig.form->Terminal),
          static_cast<QWidget *>(rig.form->EditPort)}) {
        SCOPED_TRACE(qPrintable(widget->objectName()));
        const QFontInfo info(widget->font());
        EXPECT_EQ(widget->font().pixelSize(), 11);
        EXPECT_EQ(info.pixelSize(), 11);
        EXPECT_TRUE(QFontDatabase::families().contains(info.family())) << qPrintable(info.family());
        EXPECT_TRUE(info.family() == QStringLiteral("Verdana") || info.family() == sansFace)
            << qPrintable(info.family()) << " is neither Verdana nor the sans face "
            << qPrintable(sansFace);
    }
}

// The toolbar is dragged by its handle to each side of the window and stays
// docked there; every button stays in sight, across the window the port
// entry between Close and Help.
TEST_F(MainWindow, ToolbarIsDraggedToAnySideOfTheWindow)
{
    start();
    TMainForm &form = *rig.form;
    QToolBar *bar = form.MainToolBar;
    EXPECT_FALSE(bar->isFloatable());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const auto allInSight = [&] {
        for (QWidget *w :
             {static_cast<QWidget *>(form.SpeedButtonExit),
              static_cast<QWidget *>(form.SpeedButtonClose), static_cast<QWidget *>(form.EditPort),
              static_cast<QWidget *>(form.SpeedButtonHelp),
              static_cast<QWidget *>(form.SpeedButtonAbout)}) {
            const QRect inWindow(w->mapTo(&form, QPoint(0, 0)), w->size());
            if (!w->isVisible() || !form.rect().contains(inWindow))
                return false;
        }
        return true;
    };
    // Pressed on the handle (at the start of the toolbar's row or column),
    // pulled to the middle of the window, then to the side. While it is
    // dragged the toolbar is a window of its own, so the mouse is moved in
    // screen coordinates.
    const auto drag = [&](const QPoint &to) {
        const QPoint handle = bar->orientation() == Qt::Horizontal ? QPoint(2, bar->height() / 2)
                                                                   : QPoint(bar->width() / 2, 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, handle);
        const QPoint from = bar->mapToGlobal(handle);
        const QPoint middle = form.mapToGlobal(form.rect().center());
        const QPoint target = form.mapToGlobal(to);
        for (int step = 1; step <= 20; ++step) {
            const QPoint at = step <= 10 ? from + (middle - from) * step / 10
                                         : middle + (target - middle) * (step - 10) / 10;
            QTest::mouseMove(bar, bar->mapFromGlobal(at));
        }
        QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(target));
    };
    ASSERT_EQ(form.toolBarArea(bar), Qt::TopToolBarArea);
    EXPECT_TRUE(allInSight());
    struct Side
    {
        const char *name;
        QPoint to;
        Qt::ToolBarArea area;
        Qt::Orientation orientation;
    };
    const int w = form.width();
    const int h = form.height();
    for (const Side side : {Side {"left", {4, h / 2}, Qt::LeftToolBarArea, Qt::Vertical},
                            Side {"right", {w - 4, h / 2}, Qt::RightToolBarArea, Qt::Vertical},
                            Side {"bottom", {w / 2, h - 4}, Qt::BottomToolBarArea, Qt::Horizontal},
                            Side {"top", {w / 2, 4}, Qt::TopToolBarArea, Qt::Horizontal}}) {
        SCOPED_TRACE(side.name);
        drag(side.to);
        // Docked once it is a child of the window again, at the end of the
        // plugging animation.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form.toolBarArea(bar) == side.area && !bar->isWindow(); }, 5000));
        EXPECT_EQ(bar->orientation(), side.orientation);
        EXPECT_TRUE(QTest::qWaitFor(allInSight, 5000));
    }
    // Back on top, the port entry's panel follows the width again.
    EXPECT_GT(form.PanelEmpty->width(), 0);
    EXPECT_EQ(form.SpeedButtonAbout->mapTo(&form, QPoint(0, 0)).x() + 25,
              form.SpeedButtonHelp->mapTo(&form, QPoint(0, 0)).x() + 50);
}
