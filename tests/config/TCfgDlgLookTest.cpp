// The configuration dialog's look and help: status texts and hints under the
// mouse, greyed buttons, the help page.

#include "tests/config/TCfgDlgFixture.h"

// Adds nothing to TCfgDlgTest, so each look test gets the base fixture's own working folder, its
// shown owner window and its open() helper.
class TCfgDlgLookTest : public TCfgDlgTest
{ };

TEST_F(TCfgDlgLookTest, StatusBarDescribesTheControlUnderTheMouse)
{
    // Three clients fill both lists, so the list viewports that the pointer visits below hold
    // rows.
    writeConfig(threeClients);
    // The pointer goes to the top-level window under it, so the dialog's owner
    // is kept out of the way.
    owner.hide();
    auto dialog = open();
    const QString listText
        = QStringLiteral("Do zaznaczenia i porządkowania użyj prawego przycisku myszki");
    const QString autoText
        = QStringLiteral("Ustaw, jeśli chcesz uruchamiać program bez autoryzacji");
    struct Case
    {
        QWidget *widget;
        QPoint at;
        QString text;
    };
    // (-1, -1) marks "use the centre" rather than a real point: for a widget 75 wide and 23 high
    // the loop moves to rect().center(), which is (37, 11).
    const QPoint middle(-1, -1);
    // The cases run in order and some depend on the text left by the one before: EditIP shows the
    // group box text only because GroupBoxNew came just before it, and a Cancel case comes before
    // PanelBtn and before StatusBarCfg, so that the clearing, or the keeping, of a known text can
    // be seen.
    const Case cases[] = {
        {dialog->SpeedButtonNew, middle, QStringLiteral("Wprowadź nowego klienta do bazy danych")},
        {dialog->SpeedButtonOut, middle,
         QStringLiteral("Usuń zaznaczonych klientów z bazy danych")},
        {dialog->SpeedButtonTo, middle,
         QStringLiteral("Wprowadź zaznaczonych klientów na listę autoryzacji")},
        {dialog->SpeedButtonFrom, middle,
         QStringLiteral("Usuń zaznaczonych klientów z listy autoryzacji")},
        {dialog->SpeedButtonSave, middle,
         QStringLiteral("Zapisz zmiany i pozostań w oknie konfiguracji")},
        {dialog->SpeedButtonExit, middle,
         QStringLiteral("Zapisz zmiany i zamknij okno konfiguracji")},
        {dialog->SpeedButtonCancel, middle, QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->ListViewDbase->viewport(), middle, listText},
        {dialog->ListViewAuthor->viewport(), middle, listText},
        {dialog->GroupBoxNew, QPoint(4, 95),
         QStringLiteral("Wpisz adres IP i nazwę nowego klienta")},
        // Over a control with no text of its own the last text stays.
        {dialog->EditIP, middle, QStringLiteral("Wpisz adres IP i nazwę nowego klienta")},
        {dialog->PanelAuto, QPoint(172, 15), autoText},
        {dialog->CheckBoxAuto, QPoint(5, 10), autoText},
        {dialog->SpeedButtonHelp, middle, QStringLiteral("Wywołaj okienko pomocy")},
        {dialog.get(), QPoint(235, 200), QString()},
        {dialog->SpeedButtonCancel, middle, QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->PanelBtn, QPoint(5, 70), QString()},
        {dialog->SpeedButtonCancel, middle, QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->StatusBarCfg, QPoint(5, 5), QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->GroupBoxBtn, QPoint(3, 99), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        const QPoint at = c.at == middle ? c.widget->rect().center() : c.at;
        // Fixed points are checked against the widget's own rect first, so a widget that has
        // shrunk fails here instead of sending the pointer onto a neighbour.
        ASSERT_TRUE(c.widget->rect().contains(at));
        QTest::mouseMove(c.widget, at);
        // An empty QString expects a cleared status bar, as over the dialog's bare background or
        // over PanelBtn.
        EXPECT_EQ(dialog->StatusBarCfg->currentMessage(), c.text);
    }
}

TEST_F(TCfgDlgLookTest, OnlyTheListedControlsShowTheirHints)
{
    writeConfig(threeClients);
    auto dialog = open();
    QStringList withHint, withToolTip;
    // A widget is listed when its dynamic "hint" property or its tool tip is non-empty; an unset
    // property gives an invalid QVariant, whose string is empty.
    for (QWidget *w : dialog->findChildren<QWidget *>()) {
        if (!w->property("hint").toString().isEmpty())
            withHint.append(w->objectName());
        if (!w->toolTip().isEmpty())
            withToolTip.append(w->objectName());
    }
    // Sorting makes both comparisons independent of the order in which findChildren returns the
    // children.
    withHint.sort();
    withToolTip.sort();
    EXPECT_EQ(withToolTip,
              (QStringList {"EditIP", "EditName", "PanelAuto", "SpeedButtonFrom", "SpeedButtonHelp",
                            "SpeedButtonNew", "SpeedButtonOut", "SpeedButtonTo"}));
    EXPECT_EQ(withHint,
              (QStringList {"CheckBoxAuto", "EditIP", "EditName", "GroupBoxAuthor", "GroupBoxDbase",
                            "PanelAuto", "SpeedButtonFrom", "SpeedButtonHelp", "SpeedButtonNew",
                            "SpeedButtonOut", "SpeedButtonTo", "StaticTextCancel", "StaticTextExit",
                            "StaticTextSave"}));

    // The check box lies on PanelAuto, whose tool tip must not show over it.
    const auto askToolTip = [](QWidget *w, QPoint at) {
        // Hides any tip first, so a tip left by an earlier call cannot be read as this widget's
        // answer.
        QToolTip::hideText();
        // sendEvent delivers the help event at once, so QToolTip::isVisible can be read on the
        // next line.
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(askToolTip(dialog->CheckBoxAuto, QPoint(5, 10)), QString());
    EXPECT_EQ(askToolTip(dialog->PanelAuto, QPoint(172, 15)), dialog->PanelAuto->toolTip());
    QToolTip::hideText();
    // Waits for the tip to go, so it does not linger on screen into a later test.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000));
}

TEST_F(TCfgDlgLookTest, ButtonsGreyOutTheWayTheMainWindowsToolbarDoes)
{
    writeConfig(threeClients);
    auto dialog = open();
    const struct
    {
        QToolButton *button;
        Glyph glyph;
    } cases[] = {
        {dialog->SpeedButtonNew, Glyph::New},       {dialog->SpeedButtonOut, Glyph::Out},
        {dialog->SpeedButtonTo, Glyph::To},         {dialog->SpeedButtonFrom, Glyph::From},
        {dialog->SpeedButtonHelp, Glyph::Help},     {dialog->SpeedButtonSave, Glyph::Save},
        {dialog->SpeedButtonExit, Glyph::SaveExit}, {dialog->SpeedButtonCancel, Glyph::Cancel},
    };
    const QSize size(GlyphSize, GlyphSize);
    // QImage equality also compares the format, so both sides are converted to ARGB32 before their
    // pixels are compared.
    const auto image = [](const QPixmap &pixmap) {
        return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        // The glyph module's own pixmaps, the ones the toolbar's buttons carry:
        // no greying of the dialog's own.
        EXPECT_EQ(c.button->iconSize(), size);
        EXPECT_EQ(image(c.button->icon().pixmap(size, 1.0, QIcon::Normal)),
                  image(glyphPixmap(c.glyph, true)));
        EXPECT_EQ(image(c.button->icon().pixmap(size, 1.0, QIcon::Disabled)),
                  image(glyphPixmap(c.glyph, false)));

        // The button is grabbed as it paints while disabled, then enabled again at once.
        c.button->setEnabled(false);
        const QImage shown = c.button->grab().toImage();
        c.button->setEnabled(true);
        // No pixel above saturation 40 means no colour is left in the disabled look; more than 10
        // pixels below lightness 200 means a greyed glyph is still drawn rather than a blank face.
        EXPECT_EQ(countPixels(shown, [](const QColor &px) { return px.hsvSaturation() > 40; }), 0);
        EXPECT_GT(countPixels(shown, [](const QColor &px) { return px.lightness() < 200; }), 10);
    }
}

TEST_F(TCfgDlgLookTest, HelpButtonAsksForThePage)
{
    writeConfig(threeClients);
    auto dialog = open();
    // The spy counts emissions, and one click must give exactly one.
    QSignalSpy help(dialog.get(), &TCfgDlg::helpRequested);
    dialog->SpeedButtonHelp->click();
    EXPECT_EQ(help.count(), 1);
    // Asking for help leaves the dialog open.
    EXPECT_TRUE(dialog->isVisible());
}
