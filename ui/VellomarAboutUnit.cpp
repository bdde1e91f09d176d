/*
 * Builds a fixed-size about dialog in code: a bevelled panel of labels at set pixel positions, two
 * of them links, with an OK button below. Each label gets its font before it is placed, because
 * placing measures the text. A click on a link passes a URL, put together by a static method, to
 * the desktop, while OK just closes the dialog.
 */
#include "VellomarAboutUnit.h"

#include "DesktopLauncher.h"
#include "LinkLabel.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr char WebSiteName[] = "Vellomar";
constexpr char WebPage[] = "https://vellomar.example.org/";
constexpr char MailAddress[] = "vellomar@example.org";
constexpr char MailSubject[] = "?subject=about vellomar.exe";
constexpr char Author[] = "Vellomar developers";
constexpr char Telephone[] = "+0 000 000 00 00";

// The families are tried in order. The size is in pixels, not points, because the label rectangles
// are in pixels too and would not scale with the text.
QFont pixelFont(const QStringList &families, int pixels, bool bold = false)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The box's texts are placed for a narrow sans serif; where it is missing,
// fonts of Arial's widths keep them inside the panel.
QStringList windowFamilies()
{
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
            QStringLiteral("Nimbus Sans")};
}

// A label at its designed place that grows to its text where the font that
// stands in for the designed one runs wider.
template <typename Label>
Label *placeLabel(Label *label, const QRect &designed)
{
    label->setGeometry(designed);
    // The hint depends on the label's font, so that must be set by now. The label only grows: one
    // designed as 105 by 13 whose text needs 118 by 14 becomes 118 by 14, its top left corner
    // unmoved.
    const QSize hint = label->sizeHint();
    label->resize(qMax(designed.width(), hint.width()), qMax(designed.height(), hint.height()));
    return label;
}

void makeLink(LinkLabel *label)
{
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128)); // navy
    label->setPalette(palette);
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QStringLiteral("Vellomar - About..."));
    setFixedSize(298, 213);
    setFont(pixelFont(windowFamilies(), 11));
    // The main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(8, 8, 281, 161);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken); // lowered outer, raised inner bevel
    Panel1->setLineWidth(1);

    Label1 = new LinkLabel(QString::fromLatin1(WebSiteName), Panel1);
    // Where the first family is missing, the lookup goes on through the same list as for the other
    // labels.
    Label1->setFont(pixelFont(QStringList{QStringLiteral("Algerian")} + windowFamilies(), 29));
    makeLink(Label1);
    placeLabel(Label1, {37, 10, 193, 32});

    ProductName = new QLabel(QStringLiteral("Vellomar.exe"), Panel1);
    ProductName->setFont(pixelFont(windowFamilies(), 16, true));
    placeLabel(ProductName, {163, 62, 104, 20});

    AuthorLabel = placeLabel(new QLabel(QString::fromLatin1(Author), Panel1), {8, 64, 105, 13});

    Comments = new LinkLabel(QString::fromLatin1(MailAddress), Panel1);
    makeLink(Comments);
    placeLabel(Comments, {8, 88, 112, 13});

    Version = placeLabel(new QLabel(QStringLiteral("Version 2.1.1.2"), Panel1), {179, 89, 71, 13});
    Label2 = placeLabel(new QLabel(QString::fromLatin1(Telephone), Panel1), {8, 112, 84, 13});
    Label3 = placeLabel(new QLabel(QStringLiteral(" Fixed bugs: 27.06.2011"), Panel1),
                        {160, 112, 114, 13});
    Label4 = placeLabel(new QLabel(QStringLiteral("It's a free and open source software."), Panel1),
                        {56, 136, 172, 13});

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    // Centred in the dialog: (298 - 75) / 2 is 111.5, taken as 111.
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);

    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
    connect(Label1, &LinkLabel::clicked, this, &TAboutBox::Label1Click);
    connect(Comments, &LinkLabel::clicked, this, &TAboutBox::CommentsClick);
}

QUrl TAboutBox::webPageUrl()
{
    return QUrl(QString::fromLatin1(WebPage));
}

QUrl TAboutBox::mailUrl()
{
    // The subject begins with its own question mark, so the three parts join without a separator;
    // QUrl's tolerant parsing encodes the spaces.
    return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(MailAddress)
                + QString::fromLatin1(MailSubject));
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // The base class must come first: it centres the dialog only while WA_Moved is unset, so
    // setting the flag earlier would lose the first centring.
    QDialog::showEvent(event);
    // Centred the first time only; afterwards it comes back where it was.
    setAttribute(Qt::WA_Moved);
}

void TAboutBox::OKButtonClick()
{
    // The dialog is hidden, not deleted, as WA_DeleteOnClose is not set.
    close();
}

void TAboutBox::Label1Click()
{
    Desktop::openUrl(webPageUrl());
}

void TAboutBox::CommentsClick()
{
    Desktop::openUrl(mailUrl());
}
