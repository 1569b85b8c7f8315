/*
 * Enters the program through ProgramMain, which ends the process instead of returning.
 */
#include "app/program_main.h"

int main(int argc, char** argv) { corvanta::app::ProgramMain(argc, argv); }
