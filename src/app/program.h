#pragma once

namespace calmport {

// The whole program, from the crash handler to the end of the event loop; its exit code.
int runProgram(int argc, char *argv[]);

} // namespace calmport
