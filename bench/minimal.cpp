// The smallest C++ program that prints one line: the floor for start-up paths that make no request.
#include <iostream>

int main() {
  std::cout << "Uso: minimal" << std::endl;
  return 0;
}
