#pragma once
// What the fuzz targets share: a check that ends the run with a message, so
// libFuzzer keeps the input that broke a property, and a private working folder.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void fuzzFail(const char *what, const char *file, int line, const std::string &detail)
{
    std::fprintf(stderr, "\n==FUZZ CHECK FAILED== %s:%d: %s\n", file, line, what);
    if (!detail.empty())
        std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond) \
    do { if (!(cond)) fuzzFail(#cond, __FILE__, __LINE__, std::string()); } while (0)
#define FUZZ_CHECK_MSG(cond, detail) \
    do { if (!(cond)) fuzzFail(#cond, __FILE__, __LINE__, (detail)); } while (0)

// Printable form of some bytes for a failure message: C escapes, cut after 200.
inline std::string shown(const QByteArray &bytes)
{
    std::string out = "\"";
    for (qsizetype i = 0; i < bytes.size() && i < 200; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    out += bytes.size() > 200 ? "\"... (" + std::to_string(bytes.size()) + " bytes)" : "\"";
    return out;
}

// Makes a fresh temporary folder the current directory until the process
// ends: the service writes its logs and files by bare names. It lies in
// memory where it can: a settings save syncs its file to the disk, which
// would make every input take milliseconds.
inline void enterScratchFolder()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/vellomar-fuzz-XXXXXX"));
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        std::exit(1);
    }
}
