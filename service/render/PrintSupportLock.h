#pragma once
// Qt Print Support is not made for several threads at once: its printer
// support keeps state of its own (the system's printers, their devices) that
// a QPrinter or QPrinterInfo on one thread reads while one on another
// changes it. The service uses it from the printers' lines (drawing) and
// the watch (capabilities), so every use holds this lock, one call at a
// time: a page being drawn and a driver being asked take turns.

#include <mutex>

std::mutex &PrintSupportMutex();
using PrintSupportLock = std::lock_guard<std::mutex>;
