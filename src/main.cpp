/*
 * Hands the command line to run, whose result becomes the exit code.
 */
#include "shell/lib.hpp"

int main(int argc, char** argv) { return qm_vaviz::run(argc, argv); }
