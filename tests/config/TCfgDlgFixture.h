#pragma once

#include "tests/fixtures/ImageProbe.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/Printers.h"
#include "tests/fixtures/WorkDir.h"

#include "config/TCfgDlg.h"
#include "ui/Glyphs.h"
#include "ui/TMsgDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <ostream>

// The configuration dialog under test: a working folder of its own with data/,
// an owner window, an operator who answers its messages, and the texts the
// dialog shows.

const QString configPath = QStringLiteral("data/Hollvan.cf");

const QString askOverwrite
    = QStringLiteral("Ten adres IP już istnieje, dane zostaną nadpisane\nJesteś pewien?");
const QString askIgnore = QStringLiteral("Zmiany zostaną zignorowane\nJestes pewien?");
const QString askSaveOnExit = QStringLiteral("Zmiany zostaną zapisane\nJestes pewien?");
const QString askSave = QStringLiteral("Konfiguracja zostanie zapisana\nJestes pewien?");
const QString askOut = QStringLiteral("Wybrane adresy IP zostaną usunięte z bazy\nJestes pewien?");
const QString askFrom = QStringLiteral("Wybrane adresy IP utracą autoryzację\nJestes pewien?");
const QString errorNoFile = QStringLiteral("Brak dostępu do pliku konfiguracyjnego");
const QString errorNoAccess = QStringLiteral("Brak dostępu");
const QString errorNotFound = QStringLiteral("Adres IP nie znaleziony");

// Answers every message dialog that appears while it lives, as an operator
// would: on the dialog's show it queues a call that finds the active modal
// window inside the dialog's loop and presses a button. The answers are taken
// in order (true: the left button, "OK" or "Zamknij"; false: "Anuluj"); once
// they run out an unexpected question is refused, so a test never hangs on it
// and sees it in the list of messages (a ModalScript would wait on it instead).
class Messages : public QObject
{
public:
    explicit Messages(std::initializer_list<bool> answers = {})
        : m_answers(answers)
    {
        qApp->installEventFilter(this);
    }
    ~Messages() override { qApp->removeEventFilter(this); }

    void expect(std::initializer_list<bool> answers) { m_answers.append(answers); }

    QStringList texts() const
    {
        QStringList result;
        for (const SeenMessage &m : seen)
            result.append(m.text);
        return result;
    }

    QList<SeenMessage> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            if (auto *dialog = qobject_cast<TMsgDlg *>(watched)) {
                QPointer<TMsgDlg> shown(dialog);
                QTimer::singleShot(0, this, [this, shown] { answer(shown); });
            }
        }
        return false;
    }

private:
    void answer(const QPointer<TMsgDlg> &dialog)
    {
        if (!dialog)
            return;
        EXPECT_EQ(QApplication::activeModalWidget(), dialog.data());
        seen.append(seenMessage(dialog));
        const bool left = m_answers.isEmpty() ? false : m_answers.takeFirst();
        if (left || !dialog->BitBtnRight->isVisible())
            dialog->BitBtnLeft->click();
        else
            dialog->BitBtnRight->click();
    }

    QList<bool> m_answers;
};

// Rows as "IP|name", with "|x" for a checked box, top to bottom.
inline QStringList rows(const QTreeWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        QString row = item->text(0) + u'|' + item->text(1);
        if (item->checkState(0) == Qt::Checked)
            row += QStringLiteral("|x");
        result.append(row);
    }
    return result;
}

inline QTreeWidgetItem *rowOf(const QTreeWidget *list, const QString &ip)
{
    const int row = TCfgDlg::FindClient(list, ip);
    return row < 0 ? nullptr : list->topLevelItem(row);
}

inline void check(const QTreeWidget *list, const QString &ip)
{
    QTreeWidgetItem *item = rowOf(list, ip);
    ASSERT_NE(item, nullptr) << ip.toStdString();
    item->setCheckState(0, Qt::Checked);
}

// Opens the list's context menu the way a right click does and picks an item.
inline void contextMenu(TCfgDlg &dialog, QTreeWidget *list, QAction *item)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            list->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(list->viewport(), &event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.PopupMenuList->isVisible(); }, 10000));
    item->trigger();
    dialog.PopupMenuList->close();
}

// Each test runs in a working folder of its own with a data/ folder, as the
// program runs in its working directory.
class TCfgDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.enter());
        ASSERT_TRUE(m_work.makeData());
        owner.setGeometry(100, 100, 800, 600);
        owner.show();
    }

    void writeConfig(const QByteArray &bytes) { ASSERT_TRUE(m_work.writeFile(configPath, bytes)); }

    QByteArray configBytes() const { return m_work.readFile(configPath); }

    // Shows the dialog without a loop of its own, so the test drives it step
    // by step; closing it goes the same way as under exec().
    std::unique_ptr<TCfgDlg> open()
    {
        auto dialog = std::make_unique<TCfgDlg>(&owner);
        dialog->show();
        return dialog;
    }

    QWidget owner;

private:
    WorkDir m_work;
};

const QByteArray threeClients = "Manual\r\n10.0.0.3\tC\t0\r\n10.0.0.2\tB\t1\r\n10.0.0.1\tA\t0\r\n";

enum class Close { CancelButton, ExitButton, Escape, TitleBar };

inline void requestClose(TCfgDlg &dialog, Close how)
{
    switch (how) {
    case Close::CancelButton:
        dialog.SpeedButtonCancel->click();
        break;
    case Close::ExitButton:
        dialog.SpeedButtonExit->click();
        break;
    case Close::Escape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    case Close::TitleBar:
        dialog.close();
        break;
    }
}
