// vellomar_bench: speed and memory of the print service against references
// measured in the same run.
//
//   vellomar_bench [--quick] [--printer NAME] [--printer-b NAME] [--cups-dir DIR]
//                  [--only LIST] [--report FILE] [--data FILE] [--runs N]
//                  [--sizes MIB,...] [--no-p910nd]
//   vellomar_bench --serve        (the server child; see ServerMain.cpp)
//
// CUPS_SERVER must point at a private scheduler (DIR/cups.sock) that keeps
// job files (PreserveJobFiles Yes) and serves the printer NAME with a file:
// device at DIR/out/NAME.prn; --printer-b names a second printer of that
// scheduler (part 9 is skipped without it). LIST is a comma-separated choice
// of single, small, burst, startup, status, large, waiting, printers, ipp,
// profile (default: all but profile).

#include "Bench.h"
#include "ServerMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage()
{
    std::fputs("usage: vellomar_bench [--quick] [--printer NAME] [--printer-b NAME] [--cups-dir DIR]\n"
               "                      [--only LIST] [--report FILE] [--data FILE] [--runs N]\n"
               "                      [--sizes MIB,...] [--no-p910nd]\n",
               stderr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0)
        return serverMain(argc, argv);

    bench::Config config;
    if (const char *server = std::getenv("CUPS_SERVER")) {
        std::string dir = server;
        const std::size_t slash = dir.rfind('/');
        if (slash != std::string::npos && dir.compare(slash, std::string::npos, "/cups.sock") == 0)
            config.cupsDir = dir.substr(0, slash);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--quick")
            config.quick = true;
        else if (a == "--printer")
            config.printer = value();
        else if (a == "--printer-b")
            config.printerB = value();
        else if (a == "--cups-dir")
            config.cupsDir = value();
        else if (a == "--only")
            config.only = value();
        else if (a == "--report")
            config.reportFile = value();
        else if (a == "--data")
            config.dataFile = value();
        else if (a == "--runs")
            config.runs = std::atoi(value().c_str());
        else if (a == "--sizes") {
            const std::string list = value();
            std::size_t pos = 0;
            while (pos < list.size()) {
                config.sizesMiB.push_back(std::strtoul(list.c_str() + pos, nullptr, 10));
                const std::size_t comma = list.find(',', pos);
                pos = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else if (a == "--no-p910nd")
            config.p910nd = false;
        else {
            usage();
            return 2;
        }
    }
    if (config.cupsDir.empty()) {
        std::fputs("vellomar_bench: set CUPS_SERVER=DIR/cups.sock or pass --cups-dir DIR\n", stderr);
        return 2;
    }
    return bench::runBench(config);
}
