/*
 * Passes the command line to run_app and returns its result.
 */
#include "shell/app.hpp"

int main(int argc, char** argv) { return quillance::shell::run_app(argc, argv); }
