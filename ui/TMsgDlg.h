#pragma once

#include <QDialog>
#include <QString>

// The dialog's kinds, button sets and modal results by name. The dialog and
// ShowMsgDlg take and return plain int, so any other number still means a
// plain message or a single "Zamknij".
namespace MsgKind {
enum : int { Plain = 0, Information = 1, Warning = 2, Error = 3 };
}
namespace MsgButtons {
enum : int { Close = 0, OkCancel = 1, YesNo = 2 };
}
namespace MsgResult {
// Left is consent: "OK" or "Tak".
enum : int { Left = 1, Closed = 2, Right = 3 };
} // namespace MsgResult

class QFrame;
class QLabel;
class QPushButton;

// The program's message dialog for every warning, error and question. Kind:
// information, warning, error, or a plain message without an icon. Button
// set: "OK"/"Anuluj", "Tak"/"Nie", or a single "Zamknij". Modal result: Left
// for the left button, Right for the right one, Closed when the window is
// closed from its title bar (or with Escape).
class TMsgDlg : public QDialog
{
    Q_OBJECT

public:
    TMsgDlg(QWidget *owner, int kind, int buttons, const QString &text);
    ~TMsgDlg() override;

    void setVisible(bool visible) override;
    void reject() override;

    QFrame *PanelImg = nullptr;
    QLabel *Image = nullptr;
    QFrame *PanelTxt = nullptr;
    QFrame *PanelTxtTop = nullptr;
    QLabel *LabelTxt = nullptr;
    QFrame *PanelBtn = nullptr;
    QPushButton *BitBtnLeft = nullptr;
    QPushButton *BitBtnRight = nullptr;

private:
    // Captions, icon, buttons and text by kind and set, then the layout; runs
    // just before the window is displayed.
    void FormShow();
    void placeControls();

    int m_kind;
    int m_buttons;
    QString m_text;
};

// Creates the dialog with owner, shows it modally, releases it and returns its
// modal result. Unattended, nothing is shown: the message goes to standard
// error (a message of the error or warning kind at that journal priority) and
// the left button answers.
int ShowMsgDlg(QWidget *owner, int kind, int buttons, const QString &text);
