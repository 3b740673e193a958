// Compiled only to build a shared precompiled header (cmake/Beamtide.cmake):
// the test programs' header is built by a program, the libraries' by a
// library, each with its users' flags. Neither is used otherwise.
int main() { return 0; }
