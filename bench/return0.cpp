// The floor for start-up paths: a program that only returns 0, linked like quenvo-cli and needing libc alone.
int main() { return 0; }
