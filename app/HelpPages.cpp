#include "app/HelpPages.h"

#include "ui/TMsgDlg.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

int helpPageKind(bool loggedIn, bool portConnected)
{
    if (!loggedIn)
        return HelpPageMain;
    return portConnected ? HelpPageOpen : HelpPageConfig;
}

QString helpPageName(int pageKind)
{
    switch (pageKind) {
    case HelpPageMain:
        return QStringLiteral("main.html");
    case HelpPageConfig:
        return QStringLiteral("config.html");
    case HelpPageOpen:
        return QStringLiteral("open.html");
    default:
        return QStringLiteral("intro.html");
    }
}

QString helpFilePath(const QString &pageName, HelpLanguage language)
{
    const QString prefix
        = language == HelpLanguage::Polish ? QStringLiteral("pl_") : QStringLiteral("en_");
    return QStringLiteral("help/") + prefix + pageName;
}

QString locateHelpFile(const QString &pageName, HelpLanguage language)
{
    const QFileInfo page(helpFilePath(pageName, language));
    return page.isFile() ? page.absoluteFilePath() : QString();
}

bool helpOpenerInstalled()
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(helpOpener)).isEmpty();
}

QString noHelpOpenerText(const QString &path)
{
    return QStringLiteral("Nie można wyświetlić pomocy: brak programu xdg-open (pakiet "
                          "xdg-utils), który otwiera strony w przeglądarce.\nStrona pomocy: %1")
        .arg(path);
}

int openHelpFile(const QString &pageName, HelpLanguage language)
{
    // The desktop's opener may accept a missing file and fail later, out of
    // our sight, so a page that is not there is refused here.
    const QString path = locateHelpFile(pageName, language);
    if (path.isEmpty())
        return -1;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return 0;
    // xdg-utils is only suggested by the package, so a server may well lack
    // it; the operator who pressed Help is told why nothing opens.
    if (!helpOpenerInstalled()) {
        ShowMsgDlg(QApplication::activeWindow(), MsgKind::Warning, MsgButtons::Close,
                   noHelpOpenerText(path));
    }
    return -1;
}

int OpenHelpPage(int pageKind, HelpLanguage language)
{
    return openHelpFile(helpPageName(pageKind), language);
}
