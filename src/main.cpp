/*
 * Runs the application with its default options.
 */
#include "lib/run.h"

int main() { merrowin::run(); }
