/*
 * Passes the arguments, without the program's name, to RunPosServer with the standard streams.
 */
#include <iostream>
#include <string>
#include <vector>

#include "apps/posserver/posserver_app.h"

int main(int argc, char** argv) {
  const std::vector<std::string> Args(argv + 1, argv + argc);
  return posserver::RunPosServer(Args, std::cout, std::cerr);
}
