#pragma once
// The spooler of the system the program runs on: the Windows print spooler
// on Windows, CUPS elsewhere.

#include "spool/Spooler.h"

#include <memory>

std::unique_ptr<PrintSpooler> CreateSystemSpooler();
