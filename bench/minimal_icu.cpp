// The minimal program linked with ICU's common library, as quenvo-cli is: the difference in start-up
// between the two is ICU's share.
#include <unicode/uchar.h>

#include <iostream>

int main() {
  std::cout << static_cast<char>(u_toupper('u')) << "so: minimal" << std::endl;
  return 0;
}
