#pragma once
// The tab "点数管理": adding points to an account or taking them off, and
// moving points from one account to another. Each name field is looked up
// when the focus leaves it; the buttons trust the found flag of that lookup
// and check the amount against the balance on screen, while the statements
// themselves never take more than the stored balance holds.

#include "operations/PointsOperations.h"

#include <QWidget>
#include <optional>

struct ConsoleContext;
class OperatorDesk;
class QGroupBox;
class QLineEdit;
class QPushButton;

class PointsPage : public QWidget
{
    Q_OBJECT

public:
    explicit PointsPage(ConsoleContext &console, QWidget *parent = nullptr);

    void BtnAddClick();
    void BtnCutClick();
    void BtnOKClick();

    static constexpr int NameBytes = 12;
    static constexpr int AmountBytes = 10;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A name field, its balance display and the found flag of its last lookup.
    struct Account
    {
        QLineEdit *name = nullptr;
        QLineEdit *counts = nullptr;
        int found = 0;
    };

    QGroupBox *buildChangeGroup();
    QGroupBox *buildTransferGroup();
    QLineEdit *addNameField(const char *name);
    QLineEdit *addBalanceField(const char *name);
    QLineEdit *addAmountField(const char *name);
    QPushButton *addButton(const char *name, const QString &caption, void (PointsPage::*handler)());
    Account *accountOf(QObject *nameField);

    void TabSheet4Show();
    // Asks for the account's balance and found flag; the buttons' actions
    // wait for the answer.
    void lookUp(Account &account);
    PointsOperations::Seen seen(const Account &account);
    void addPoints();
    void subtractPoints();
    // Tells the refusal of a failed check; true when there was one.
    bool refuse(const PointsOperations::Refusal &refusal);
    // An add or subtract after its confirmation, then its outcome: the new
    // balance, or why not.
    using PointsChange = PointsOperations::Outcome (*)(OperatorDesk &, const PointsOperations::Actor &,
                                                 const PointsOperations::Seen &, const QString &);
    void change(PointsChange operation);
    void transferPoints();
    void tell(const QString &text);
    bool confirm(const QString &text);

    ConsoleContext &console_;
    Account user_;
    Account source_;
    Account target_;
    QLineEdit *EditAdd = nullptr;
    QLineEdit *EditMove = nullptr;
    QPushButton *BtnAdd = nullptr;
    QPushButton *BtnCut = nullptr;
    QPushButton *BtnOK = nullptr;
};
