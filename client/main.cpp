#include "qel.h"

int main(int, char **) { return 1; }
