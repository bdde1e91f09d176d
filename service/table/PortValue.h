#pragma once

#include <QByteArrayView>
#include <cstdint>

// A port text read as a signed 32-bit number: leading blanks (code 32 only)
// skipped, then "+digits", "-digits" or a hex marker ("$", "x", "X", "0x",
// "0X") with hex digits taken as two's complement. Anything else, a trailing
// character or a value that does not fit gives 0.
std::int32_t PortValue(QByteArrayView portText);
