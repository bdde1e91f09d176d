#pragma once

// The entry of the server child (vellomar_bench --serve).
int serverMain(int argc, char **argv);
