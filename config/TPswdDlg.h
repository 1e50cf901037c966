#pragma once

#include "config/PasswordStore.h"

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;

// The password dialog: logs the operator in, or sets a new password for an
// operator who is logged in. Its modal result (Result) is its whole answer.
class TPswdDlg : public QDialog
{
    Q_OBJECT

public:
    enum class Mode { Login, Change };
    // The modal results, as exec() returns them.
    enum Result : int {
        ResultAccepted = 1, // the password was right, or the new one is stored
        ResultCancelled = 2, // cancelled or closed: nothing happened
        ResultWrongPassword = 3, // a wrong password at login
    };

    explicit TPswdDlg(Mode mode, QWidget *owner = nullptr);
    ~TPswdDlg() override;

    Mode mode() const { return m_mode; }

    void done(int result) override;
    void reject() override;

    QGroupBox *GroupBox1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *BitBtnOk = nullptr;
    QPushButton *BitBtnCancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    // Decides whether the dialog may close with the given result and may
    // change that result; false keeps the dialog open.
    bool FormCloseQuery(int &modalResult);

    Mode m_mode;
    PasswordStore m_store;
};
