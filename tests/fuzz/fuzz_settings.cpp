// Fuzzes the settings file: SplitSettingsLines on raw bytes, and LoadTable /
// SaveTable through real files.
//
// Properties, for any bytes B:
// - the lines equal those of a separate, simple reading of the rules (cut at
//   the first NUL, CR LF / CR / LF end a line, a line end at the very end
//   adds no empty line), and none holds CR, LF or NUL;
// - LoadTable gives exactly those lines as entries, one row per entry (at
//   least two rows), row 1 current, each row's name / port split at the
//   first "=" and its port value that of PortValue;
// - the saved file is T with every line end written as CR LF, where T is B
//   up to its first NUL, plus one CR LF when T is not empty and does not end
//   with CR or LF;
// - loading the saved file gives the same entries, and saving again the
//   same bytes.

#include "FuzzCheck.h"

#include "table/PortValue.h"
#include "table/PrinterPortTable.h"
#include "table/SettingsFile.h"
#include "table/TitledRows.h"

#include <QFile>

#include <cstdint>
#include <string>

namespace {

// Input beyond this is not looked at: the work per input stays small.
constexpr std::size_t MaxInput = 64 * 1024;

// The rules read plainly: all line ends become LF, then split at LF.
QList<QByteArray> referenceLines(const std::string &bytes)
{
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::string unified;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            unified += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            unified += text[i];
        }
    }
    QList<QByteArray> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = unified.find('\n', start);
        if (lf == std::string::npos) {
            if (start < unified.size())
                lines.append(QByteArray::fromStdString(unified.substr(start)));
            break;
        }
        lines.append(QByteArray::fromStdString(unified.substr(start, lf - start)));
        start = lf + 1;
    }
    return lines;
}

// What the saved file must hold, built from the bytes alone.
QByteArray expectedSavedBytes(const std::string &bytes)
{
    const std::string text = bytes.substr(0, bytes.find('\0'));
    QByteArray out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    if (!text.empty() && text.back() != '\r' && text.back() != '\n')
        out += "\r\n";
    return out;
}

QByteArray readAll(const QString &name)
{
    QFile file(name);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void writeAll(const QString &name, const char *data, std::size_t size)
{
    QFile file(name);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size));
}

std::string describe(const QList<QByteArray> &lines)
{
    std::string out = std::to_string(lines.size()) + " lines:";
    for (qsizetype i = 0; i < lines.size() && i < 8; ++i)
        out += " " + shown(lines[i]);
    return out;
}

void checkTable(const PrinterPortTable &table, const QList<QByteArray> &lines)
{
    FUZZ_CHECK_MSG(table.entries() == lines, describe(table.entries()) + " / expected " + describe(lines));
    FUZZ_CHECK(table.entryCount() == lines.size());
    // Counted as the operator's guide does: the title row, then the entries.
    const TitledRows rows(table);
    FUZZ_CHECK(table.rowCount() == (lines.isEmpty() ? 1 : static_cast<int>(lines.size())));
    FUZZ_CHECK(rows.count() == table.rowCount() + 1);
    FUZZ_CHECK(rows.current() == 1);
    FUZZ_CHECK(table.text().size() >= 2 * lines.size());
    for (int row = 1; row <= lines.size(); ++row) {
        const QByteArray &entry = lines[row - 1];
        const qsizetype eq = entry.indexOf('=');
        const QByteArray name = eq < 0 ? QByteArray() : entry.left(eq);
        const QByteArray port = eq < 0 ? entry : entry.mid(eq + 1);
        FUZZ_CHECK(rows.printerName(row) == name);
        FUZZ_CHECK(rows.portText(row) == port);
        FUZZ_CHECK(rows.portValue(row) == PortValue(port));
        FUZZ_CHECK(table.printerName(TitledRows::toModelRow(row)) == name);
    }
    if (lines.isEmpty()) {
        FUZZ_CHECK(rows.printerName(1).isEmpty());
        FUZZ_CHECK(rows.portValue(1) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enterScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > MaxInput)
        size = MaxInput;
    const char *bytes = reinterpret_cast<const char *>(data);
    const std::string input(bytes, size);

    // The splitting alone.
    const QList<QByteArray> lines = SplitSettingsLines(QByteArrayView(bytes, static_cast<qsizetype>(size)));
    const QList<QByteArray> reference = referenceLines(input);
    FUZZ_CHECK_MSG(lines == reference, "input " + shown(QByteArray(bytes, static_cast<qsizetype>(size)))
                                           + ": " + describe(lines) + " / expected " + describe(reference));
    for (const QByteArray &line : lines)
        FUZZ_CHECK_MSG(!line.contains('\r') && !line.contains('\n') && !line.contains('\0'), shown(line));

    // The table kept from the previous input: the load replaces its entries.
    static PrinterPortTable table;
    writeAll(QStringLiteral("in.ini"), bytes, size);
    LoadTable(table, QStringLiteral("in.ini"));
    checkTable(table, lines);

    SaveTable(table, QStringLiteral("out.ini"));
    const QByteArray saved = readAll(QStringLiteral("out.ini"));
    const QByteArray expected = expectedSavedBytes(input);
    FUZZ_CHECK_MSG(saved == expected, "saved " + shown(saved) + " / expected " + shown(expected));
    FUZZ_CHECK(saved == table.text());

    // The round trip: the saved file loads as the same table and saves alike.
    PrinterPortTable again;
    LoadTable(again, QStringLiteral("out.ini"));
    checkTable(again, lines);
    SaveTable(again, QStringLiteral("out.ini"));
    FUZZ_CHECK(readAll(QStringLiteral("out.ini")) == saved);
    return 0;
}
