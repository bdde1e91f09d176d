// The keywords of the command line, under a locale whose case rules are not
// ASCII's: Turkish upper-cases "i" to "İ".

#include "CommandLine.h"

#include <QCoreApplication>
#include <QLocale>
#include <QtTest>

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keywords_data();
    void keywords();
};

void CommandLineTest::initTestCase()
{
    // Set in main() before the application reads the locale.
    QCOMPARE(QLocale::system().language(), QLocale::Turkish);
}

void CommandLineTest::keywords_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<bool>("stop");
    QTest::newRow("start hide") << QByteArray("start hide") << true << true << false;
    QTest::newRow("Hide") << QByteArray("Hide") << false << true << false;
    QTest::newRow("HIDE") << QByteArray("HIDE") << false << true << false;
    QTest::newRow("stop") << QByteArray("stop") << false << false << true;
    QTest::newRow("/Stop") << QByteArray("/Stop") << false << false << true;
    QTest::newRow("RESTART") << QByteArray("RESTART") << true << false << false;
    // A dotted capital I is not an ASCII I.
    QTest::newRow("dotted capital") << QByteArray("H\xc4\xb0" "DE") << false << false << false;
    QTest::newRow("dotless small") << QByteArray("h\xc4\xb1" "de") << false << false << false;
    QTest::newRow("none") << QByteArray("print") << false << false << false;
}

void CommandLineTest::keywords()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, start);
    QFETCH(bool, hide);
    QFETCH(bool, stop);
    const Keywords k = FindKeywords(text);
    QCOMPARE(k.start, start);
    QCOMPARE(k.hide, hide);
    QCOMPARE(k.stop, stop);
}

int main(int argc, char *argv[])
{
    qputenv("LC_ALL", "tr_TR.UTF-8");
    qputenv("LANG", "tr_TR.UTF-8");
    QCoreApplication app(argc, argv);
    CommandLineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
