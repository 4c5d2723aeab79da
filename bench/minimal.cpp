// The smallest C++ program that prints one line, with the shared C++ runtime: a comparison for start-up paths.
#include <iostream>

int main() {
  std::cout << "Uso: minimal" << std::endl;
  return 0;
}
