#pragma once
// The program with its operator window, as kestravon runs it: one window,
// one thread. Without arguments it opens the room of the working directory;
// --room-dir and --listen choose another directory and the address to
// listen on. SIGTERM and SIGINT close it as the operator's exit does,
// without asking; SIGHUP reloads the web console's certificate (or is
// logged and ignored).

#include <functional>

class TMainForm;

namespace WindowProgram {

// Runs the program to its end and returns its exit status. beforeShow, when
// given, receives the window once it is made, before it is first shown (a
// launcher of the benchmarks puts a tab of its choice in front).
int run(int &argc, char *argv[], const std::function<void(TMainForm &)> &beforeShow = {});

} // namespace WindowProgram
