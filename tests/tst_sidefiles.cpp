// Where the window finds its side files (the help page, the port check):
// beside the executable first, else in the installed data folder, else
// nowhere. Each case runs a copy of sidefiles_probe from a folder of its own,
// so the executable's folder is a real one the test lays out.
//
// With VELLOMAR_EXPECT_INSTALLED=1 (scripts/package-test.sh, the package
// installed) the installed folder must hold the project's side files.

#include "SideFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Probe = QStringLiteral(VELLOMAR_SIDEFILES_PROBE);
const QString SourceUi = QStringLiteral(VELLOMAR_SOURCE_DIR "/ui");
const QString Help = QStringLiteral("Vellomar_readme.htm");
const QString Netstat = QStringLiteral("Vellomar_netstat.sh");

bool expectInstalled()
{
    return qEnvironmentVariable("VELLOMAR_EXPECT_INSTALLED") == QLatin1String("1");
}

// A folder holding a copy of the probe, as an unpacked program would.
struct ProgramFolder
{
    QTemporaryDir dir;
    QString probe = dir.filePath(QStringLiteral("sidefiles_probe"));

    ProgramFolder()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(QFile::copy(Probe, probe), qPrintable(Probe));
        QVERIFY(QFile::setPermissions(probe, QFile::permissions(Probe)));
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Where the probe, run from here with another current folder, finds each name.
    QStringList find(const QStringList &names) const
    {
        QTemporaryDir elsewhere;
        QProcess process;
        process.setWorkingDirectory(elsewhere.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(probe, names);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return {QStringLiteral("probe failed")};
        QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (lines.value(lines.size() - 1).isEmpty())
            lines.removeLast();
        return lines;
    }
};

QString installed(const QString &name)
{
    return QDir(SideFiles::installedFolder()).filePath(name);
}

// What a folder without the file gives: the installed copy when there is one.
QString fallback(const QString &name)
{
    return QFileInfo(installed(name)).isFile() ? installed(name) : QString();
}
} // namespace

class TestSideFiles : public QObject
{
    Q_OBJECT

private slots:
    void installedFolderIsAbsolute()
    {
        const QString folder = SideFiles::installedFolder();
        QVERIFY2(QDir::isAbsolutePath(folder), qPrintable(folder));
        QVERIFY2(folder.endsWith(QLatin1String("/vellomar")), qPrintable(folder));
        QCOMPARE(SideFiles::searchFolders(),
                 QStringList({QCoreApplication::applicationDirPath(), folder}));
    }

    // The build copies the side files beside the executables.
    void buildFolderServesItsOwnCopies()
    {
        for (const QString &name : {Help, Netstat}) {
            const QString found = SideFiles::find(name);
            QCOMPARE(found, QDir(QCoreApplication::applicationDirPath()).filePath(name));
            QCOMPARE(readFile(found), readFile(SourceUi + QLatin1Char('/') + name));
        }
    }

    void besideTheExecutableComesFirst()
    {
        ProgramFolder program;
        writeFile(program.path(Help), "<p>beside</p>\n");
        writeFile(program.path(Netstat), "#!/bin/sh\necho beside\n");
        QCOMPARE(program.find({Help, Netstat}), QStringList({program.path(Help), program.path(Netstat)}));
    }

    // Only what the executable's folder lacks comes from the installed folder.
    void eachNameIsLookedUpOnItsOwn()
    {
        ProgramFolder program;
        writeFile(program.path(Netstat), "#!/bin/sh\necho beside\n");
        QCOMPARE(program.find({Help, Netstat}), QStringList({fallback(Help), program.path(Netstat)}));
    }

    void nothingBesideFallsBackToTheInstalledFolder()
    {
        ProgramFolder program;
        QCOMPARE(program.find({Help, Netstat}), QStringList({fallback(Help), fallback(Netstat)}));
    }

    void missingEverywhereGivesAnEmptyPath()
    {
        ProgramFolder program;
        const QStringList names{QStringLiteral("Vellomar_missing.htm"), QString()};
        QCOMPARE(program.find(names), QStringList({QString(), QString()}));
        QCOMPARE(SideFiles::find(QStringLiteral("Vellomar_missing.htm")), QString());
        QCOMPARE(SideFiles::find(QString()), QString());
    }

    // A folder by the file's name is not the file.
    void aFolderIsNotAFile()
    {
        ProgramFolder program;
        const QString name = QStringLiteral("Vellomar_folder.htm");
        QVERIFY(QDir(program.dir.path()).mkdir(name));
        QCOMPARE(program.find({name}), QStringList({QString()}));
    }

    // The package test: the installed folder holds the project's side files,
    // the port check executable, and a program without copies of its own
    // finds them there.
    void installedFolderHoldsTheSideFiles()
    {
        if (!expectInstalled())
            QSKIP("VELLOMAR_EXPECT_INSTALLED=1 is set by scripts/package-test.sh once the package is installed");
        for (const QString &name : {Help, Netstat}) {
            QVERIFY2(QFileInfo(installed(name)).isFile(), qPrintable(installed(name)));
            QCOMPARE(readFile(installed(name)), readFile(SourceUi + QLatin1Char('/') + name));
        }
        QVERIFY(QFileInfo(installed(Netstat)).isExecutable());
        ProgramFolder program;
        QCOMPARE(program.find({Help, Netstat}), QStringList({installed(Help), installed(Netstat)}));
    }
};

QTEST_GUILESS_MAIN(TestSideFiles)
#include "tst_sidefiles.moc"
