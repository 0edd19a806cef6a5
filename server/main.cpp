// kestravon: the card room server with its operator window.

#include "server/WindowProgram.h"

int main(int argc, char *argv[])
{
    return WindowProgram::run(argc, argv);
}
