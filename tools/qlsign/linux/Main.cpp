/*
 * Passes the arguments, without the program's name, to QlsignMain.
 */
#include "Command.h"

int main(int argc, char** argv) {
    return QlsignMain(std::vector<std::string>(argv + 1, argv + argc));
}
