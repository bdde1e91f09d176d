#pragma once
// The about box: name, version, date of the last fixes and two links.
// One instance lives for the whole run; it is shown without being modal and
// closing it only hides it.

#include <QDialog>
#include <QUrl>

class LinkLabel;
class QFrame;
class QLabel;
class QPushButton;

class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);

    // Where the two links lead.
    static QUrl webPageUrl();
    static QUrl mailUrl();

    QFrame *Panel1 = nullptr;
    LinkLabel *Label1 = nullptr;   // the web site
    QLabel *ProductName = nullptr;
    QLabel *AuthorLabel = nullptr;
    LinkLabel *Comments = nullptr; // the author's mail address
    QLabel *Version = nullptr;
    QLabel *Label2 = nullptr;      // telephone
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QPushButton *OKButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void OKButtonClick();
    void Label1Click();
    void CommentsClick();
};
