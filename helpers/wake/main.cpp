/*
 * Runs the helper on the system's own platform and returns its status.
 */
#include "helper.h"

int main(int argc, char** argv) {
  return merrowin::wake::run_helper(argc, argv, merrowin::wake::system_platform());
}
