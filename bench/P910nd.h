#pragma once
// p910nd, a plain raw-port print server, as a reference for part 1: it
// writes each job to a file and closes.

#include "Sample.h"

#include <cstdint>
#include <string>

namespace bench {

class P910nd
{
public:
    P910nd() = default;
    ~P910nd();
    P910nd(const P910nd &) = delete;
    P910nd &operator=(const P910nd &) = delete;

    // Starts it on a free port of 9100..9102; false (and a note) otherwise.
    bool start();
    void stop();
    // The port it serves, 0 when it does not run.
    std::uint16_t port() const { return m_port; }
    Sample run(const char *data, std::size_t size);

private:
    int m_pid = -1;
    std::uint16_t m_port = 0;
    std::string m_file;
};

} // namespace bench
